"""The three user agents of bench/peers, each started as its own process and driven as a user would:
kavren through its window (xdotool on the virtual display), linphonec and baresip through their
command lines."""

import os
import queue
import re
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
ECHO_NUMBER = "5000"  # the simulator's echo test number


@dataclass
class Account:
    pin: str
    user: str
    password: str
    realm: str


class TrayLines:
    """The lines the bench tray prints, read on a thread so that waits can time out."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.decode(errors="replace").strip())

    def next_line(self, seconds):
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            return None


class CallCounter:
    """Calls the echo number answered and ended so far, from its log."""

    def __init__(self, log):
        self.log = log

    def _count(self, pattern):
        text = self.log.read_text(errors="replace") if self.log.exists() else ""
        return len(re.findall(pattern, text, re.MULTILINE))

    def connected(self):
        return self._count(r"^\S+ connected$")

    def ended(self):
        return self._count(r"^\S+ ended\b")


def wait_for(what, seconds, condition, check):
    deadline = time.monotonic() + seconds
    while not condition():
        check()
        if time.monotonic() > deadline:
            raise SystemExit(f"peers: {what}: not ready after {seconds:g} s")
        time.sleep(0.05)


class Agent:
    """One user agent's process: started, measured from /proc, stopped."""

    has_window = False

    def __init__(self, name, stack, options, folder):
        self.name = name
        self.stack = stack
        self.options = options
        self.folder = Path(folder)
        self.folder.mkdir(mode=0o700, parents=True)
        self.account = stack.accounts[name]
        self.process = None

    # -- process
    def environment(self):
        env = dict(os.environ, HOME=str(self.folder), TMPDIR=str(self.folder))
        env.update(self.stack.env)  # PULSE_SERVER of the simulator's sound server
        for name in ("http_proxy", "https_proxy", "no_proxy", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env

    def launch(self, command):
        self.registered_before = self.registrations()
        self.output = open(self.folder / "output.log", "wb")
        self.process = subprocess.Popen(command, env=self.environment(), stdin=subprocess.PIPE,
                                        stdout=self.output, stderr=subprocess.STDOUT, start_new_session=True)

    def check_alive(self):
        if self.process.poll() is not None:
            raise SystemExit(f"peers: {self.name} ended (exit {self.process.returncode}; its output in "
                             f"{self.folder / 'output.log'})")

    def send(self, line):
        """Writes one command line; returns the wall-clock time just before."""
        now = time.time()
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        return now

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        try:
            self.quit()
            self.process.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()

    def quit(self):
        os.killpg(self.process.pid, signal.SIGTERM)

    # -- registration
    def registrations(self):
        log = self.stack.kamailio_log()
        text = log.read_text(errors="replace") if log.exists() else ""
        return text.count(f"REGISTER accepted for {self.account.user}\n")

    def wait_registered(self):
        wait_for(f"{self.name}'s registration", 60, lambda: self.registrations() > self.registered_before,
                 self.check_alive)

    def sip_uri(self, number):
        return f"sip:{number}@{self.stack.domain()}"

    def wait_ready_for_call(self):
        # Every user agent gets a second between one call's end and the next call, as kavren's
        # window needs it (see there); a call placed while the last one is still being torn down
        # would time the teardown, not the call.
        time.sleep(1)

    # -- figures from /proc
    def cpu_seconds(self):
        stat = Path(f"/proc/{self.process.pid}/stat").read_text()
        fields = stat[stat.rindex(")") + 2:].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def thread_cpu_seconds(self):
        """{(thread id, name): CPU seconds} of the threads alive now, to the nanosecond (the
        scheduler's own count): exact for an idle process, whose threads stay, where utime+stime
        moves in 10 ms ticks."""
        threads = {}
        for task in Path(f"/proc/{self.process.pid}/task").iterdir():
            try:
                name = (task / "comm").read_text().strip()
                threads[(task.name, name)] = int((task / "schedstat").read_text().split()[0]) / 1e9
            except (OSError, IndexError, ValueError):
                pass  # a thread that ended meanwhile
        return threads

    def private_kib(self):
        """Memory that is the process's alone: the pages it has written (heap, stacks, the
        libraries' relocated data) and their swapped part. Clean library pages are left out: they
        are shared with every program that maps the same library, so how private they look
        depends on what else runs (here, the simulator's peers share the SIP stack's)."""
        total = 0
        for line in Path(f"/proc/{self.process.pid}/smaps_rollup").read_text().splitlines():
            if line.startswith(("Private_Dirty:", "Swap:")):
                total += int(line.split()[1])
        return total

    def status_field(self, key):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
        raise SystemExit(f"peers: no {key} for {self.name}")

    def rss_kib(self):
        return self.status_field("VmRSS")

    def threads(self):
        return self.status_field("Threads")


class Linphonec(Agent):
    """Debian's linphonec at its default log level, PCMA only, on the simulator's sound server."""

    def start(self):
        # Where it keeps its call history and keys, as in a user's home.
        (self.folder / ".local/share/linphone").mkdir(parents=True)
        config = self.folder / "linphonerc"
        config.write_text(
            f"[sip]\nsip_port={free_port()}\nsip_tcp_port=0\nsip_tls_port=0\ndefault_proxy=0\n"
            f"[rtp]\naudio_rtp_port={free_port()}\n[video]\nenabled=0\ncapture=0\ndisplay=0\n"
            f"[storage]\nuri={self.folder / 'linphone.db'}\n"
            f"[proxy_0]\nreg_proxy=sip:{self.stack.domain()}\nreg_identity=sip:{self.account.user}@"
            f"{self.stack.domain()}\nreg_expires=3600\nreg_sendregister=1\npublish=0\n"
            f"[auth_info_0]\nusername={self.account.user}\npasswd={self.account.password}\n"
            f"realm={self.account.realm}\n")
        self.launch(["linphonec", "-c", str(config)])

    def wait_registered(self):
        super().wait_registered()
        self.select_codec("PCMA", 8000)

    def select_codec(self, mime, rate):
        """Leaves only MIME/RATE enabled (linphonec lists its codecs on its output)."""
        log = self.folder / "output.log"
        start = log.stat().st_size
        self.send("codec list")
        entry = re.compile(rb"(\d+): (\S+) \((\d+)\) (enabled|disabled)")
        wait_for("linphonec's codec list", 10, lambda: entry.search(log.read_bytes()[start:]), self.check_alive)
        time.sleep(0.3)
        wanted = None
        for index, name, codec_rate, state in entry.findall(log.read_bytes()[start:]):
            if name.decode().upper() == mime and int(codec_rate) == rate:
                wanted = index.decode()
            elif state == b"enabled":
                self.send(f"codec disable {index.decode()}")
        if wanted is None:
            raise SystemExit(f"peers: linphonec has no {mime}")
        self.send(f"codec enable {wanted}")

    def call(self, number):
        return self.send(f"call {self.sip_uri(number)}")

    def hang_up(self):
        self.send("terminate")

    def quit(self):
        self.send("quit")


class Baresip(Agent):
    """Debian's baresip with its console on standard input, PCMA only, sound through PulseAudio."""

    def start(self):
        (self.folder / "config").write_text(
            f"sip_listen 127.0.0.1:{free_port()}\n"
            "module_path /usr/lib/baresip/modules\n"
            "module stdio.so\nmodule g711.so\nmodule alsa.so\n"
            "module_app account.so\nmodule_app menu.so\n"
            # ALSA's PulseAudio device: the same sound server as the others.
            "audio_player alsa,pulse\naudio_source alsa,pulse\naudio_alert alsa,pulse\n")
        (self.folder / "accounts").write_text(
            f"<sip:{self.account.user}@{self.stack.domain()}>;auth_pass={self.account.password};"
            "audio_codecs=PCMA;regint=3600\n")
        self.launch(["baresip", "-f", str(self.folder)])

    def call(self, number):
        return self.send(f"/dial {self.sip_uri(number)}")

    def hang_up(self):
        self.send("/hangup")

    def quit(self):
        self.send("/quit")


class Kavren(Agent):
    """The program on the virtual display, logged in with the account's PIN, driven by clicks."""

    has_window = True

    def start(self):
        runtime = self.folder / "runtime"
        runtime.mkdir(mode=0o700)
        self.runtime = runtime
        self.launch([str(self.options.kavren)])

    def environment(self):
        env = super().environment()
        env.update(DISPLAY=self.stack.display, DBUS_SESSION_BUS_ADDRESS=self.stack.bus_address,
                   XDG_RUNTIME_DIR=str(self.folder / "runtime"), XDG_CONFIG_HOME=str(self.folder / "config"),
                   XDG_DATA_HOME=str(self.folder / "data"), XDG_CACHE_HOME=str(self.folder / "cache"),
                   QT_QPA_PLATFORM="xcb")
        return env

    def xdotool(self, *arguments):
        # A search that races with a window being made can hang; the callers poll again.
        try:
            result = subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=self.stack.display),
                                    capture_output=True, text=True, timeout=5)
        except subprocess.TimeoutExpired:
            return []
        return result.stdout.split()

    def windows(self):
        return self.xdotool("search", "--onlyvisible", "--pid", str(self.process.pid))

    def wait_window(self, known=()):
        found = []
        wait_for("kavren's window", 30, lambda: found.extend(w for w in self.windows() if w not in known) or found,
                 self.check_alive)
        return found[0]

    def key(self, window, *keys):
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", *keys)

    def type(self, window, text):
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("type", "--delay", "40", text)

    def click(self, x, y):
        """A click at a point given in parts of the main window's size (0…1)."""
        geometry = dict(line.split("=") for line in
                        self.xdotool("getwindowgeometry", "--shell", self.main) if "=" in line)
        self.xdotool("mousemove", "--window", self.main, str(int(int(geometry["WIDTH"]) * x)),
                     str(int(int(geometry["HEIGHT"]) * y)), "click", "1")

    def wait_registered(self):
        login = self.wait_window()
        self.type(login, self.account.pin)
        self.key(login, "Return")
        super().wait_registered()
        self.main = self.wait_window((login,))
        self.tray_item = self.wait_tray_item()
        # The number box (dialog units 6…156 × 54…66 of 160 × 295) keeps the number from now on.
        self.click(0.3, 0.203)
        self.key(self.main, "ctrl+a")
        self.type(self.main, ECHO_NUMBER)

    def wait_tray_item(self):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            line = self.stack.tray.next_line(0.5)
            if line and line.startswith("item "):
                return line.split()[1:3]
            self.check_alive()
        raise SystemExit("peers: kavren put no icon in the tray")

    def activate_tray_icon(self):
        """A click on the tray icon, as the desktop's panel reports it."""
        service, path = self.tray_item
        subprocess.run(["dbus-send", "--session", f"--dest={service}", "--type=method_call", path,
                        "org.kde.StatusNotifierItem.Activate", "int32:0", "int32:0"],
                       env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.stack.bus_address), check=True)

    def hide_window(self):
        self.activate_tray_icon()
        wait_for("kavren's window to hide", 10, lambda: self.main not in self.windows(), self.check_alive)

    def show_window(self):
        self.activate_tray_icon()
        wait_for("kavren's window to come back", 10, lambda: self.main in self.windows(), self.check_alive)

    # The window shows its end text for half a second before Call takes a new call: the second
    # every user agent waits between calls covers it.
    def call(self, number):
        # Call: dialog units 6…54 × 72…90; the number is in the box already.
        now = time.time()
        self.click(0.1875, 0.275)
        return now

    def hang_up(self):
        self.click(0.525, 0.275)


def free_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def create(name, stack, options, folder):
    kinds = {"kavren": Kavren, "linphonec": Linphonec, "baresip": Baresip}
    return kinds[name](name, stack, options, folder)
