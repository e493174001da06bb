#!/usr/bin/env python3
"""The program as its own process beside two other SIP user agents doing the same work.

kavren (a release-type build whose settings point at the local operator simulator, on a virtual
display, logged in with a PIN), linphonec and baresip each register their own account on the one
Kamailio of the operator simulator and call its echo number (a separate process) with PCMA only,
all on the simulator's private PulseAudio. One user agent runs at a time; each round takes them in
another order. Every figure is read from /proc for the user agent's own process; the INVITE times
come from a capture on loopback. Figures and targets are printed; nothing passes or fails here.

All three speak SIP over UDP with plain RTP, so kavren runs as built by the demo-udp preset (the
demo preset's program speaks TLS with SRTP). Every user agent then does the same work, and the
INVITE and ACK times stay readable in the capture, which TLS would hide. What TLS and SRTP cost
is measured on its own, the same calls over udp and over tls, by kavren-bench-transport.

Usage: scripts/bench peers [options]   (--help for the options)
"""

import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import capture  # noqa: E402  (beside this script)
import agents  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
ECHO_NUMBER = agents.ECHO_NUMBER
SERVICE_PORT = 18080  # where a build pointed at the simulator looks for the account service
AGENT_NAMES = ("kavren", "linphonec", "baresip")


def parse_options(argv):
    parser = argparse.ArgumentParser(
        prog="scripts/bench peers",
        description="kavren beside linphonec and baresip: memory, CPU and INVITE times (figures only).")
    parser.add_argument("--kavren", type=Path, default=ROOT / "build/demo-udp/kavren",
                        help="release-type kavren built against the simulator over udp "
                             "(default: build/demo-udp/kavren)")
    parser.add_argument("--build", type=Path, default=ROOT / "build/dev",
                        help="build with the simulator, its test numbers and kavren-bench-tray (default: build/dev)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds, each in another order (default 3)")
    parser.add_argument("--idle", type=float, default=60, help="seconds of each idle measurement (default 60)")
    parser.add_argument("--call", type=float, default=30, help="seconds of the measured call (default 30)")
    parser.add_argument("--calls", type=int, default=100, help="short calls for the memory growth (default 100)")
    parser.add_argument("--settle", type=float, default=5,
                        help="seconds after the registration before the first figure (default 5)")
    parser.add_argument("--agents", default=",".join(AGENT_NAMES),
                        help="which user agents, comma-separated (default: all three)")
    parser.add_argument("--keep", type=Path, help="keep the logs and the capture in this folder")
    options = parser.parse_args(argv)
    options.agents = [name for name in options.agents.split(",") if name]
    unknown = set(options.agents) - set(AGENT_NAMES)
    if unknown or not options.agents:
        parser.error(f"unknown user agents: {', '.join(sorted(unknown)) or '(none)'}")
    if options.rounds < 1 or options.calls < 1 or options.idle <= 0 or options.call <= 0:
        parser.error("rounds and calls need at least 1, idle and call seconds more than 0")
    return options


# ---- processes of the stack ----------------------------------------------------------------------

class Stack:
    """The simulator, a virtual display, a private session bus with a tray, and the capture."""

    def __init__(self, options, work):
        self.options = options
        self.work = work
        self.processes = []

    def start(self):
        self.sip_port = free_udp_port()
        self.sim_dir = self.work / "operator-sim"
        data = self.write_data_file()
        if port_listening(SERVICE_PORT):
            die(f"TCP port {SERVICE_PORT} is in use (another simulator or demo runs?)")
        self.capture_file = self.work / "loopback.pcap"
        self.start_capture()
        self.spawn("operator-sim", [str(ROOT / "scripts/operator-sim"), "--build", str(self.options.build),
                                    "--data", str(data), "--sip-port", str(self.sip_port),
                                    "--run-dir", str(self.sim_dir), "--sound", "private"])
        wait_until("the operator simulator", 120, lambda: (self.sim_dir / "ready").exists(), self.check_alive)
        self.env = dict(line.split("=", 1) for line in (self.sim_dir / "env").read_text().split() if "=" in line)
        self.accounts = self.read_accounts(data)
        if "kavren" in self.options.agents:
            self.start_display()
            self.start_session_bus()

    def write_data_file(self):
        """The simulator's demo data with credit for every call and a free echo number."""
        data = json.loads((ROOT / "tools/operator-sim/demo-data.json").read_text(encoding="utf-8"))
        for account in data["accounts"]:
            account["credit"] = 100000
        for number in data["numbers"]:
            if number.get("number") == ECHO_NUMBER:
                number["pricePerMinute"] = 0
        path = self.work / "data.json"
        path.write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")
        return path

    def read_accounts(self, data):
        """One account per user agent, in the order of AGENT_NAMES: (pin, user, password)."""
        sim = self.options.build / "tools/operator-sim/kavren-operator-sim"
        info = run_text([str(sim), "demo-info", "--data", str(data)])
        transport = next((line.split("\t")[1] for line in info.splitlines() if line.startswith("sip\t")), None)
        if transport != "udp":
            die(f"the simulator of {self.options.build} speaks {transport or 'no known transport'}; "
                "the user agents here speak udp (give a build of the dev preset)")
        pins = [line.split("\t")[1:3] for line in info.splitlines() if line.startswith("account\t")]
        plain = run_text([str(sim), "sip-subscribers", "--plain", "--data", str(data),
                          "--sip-domain", self.domain()])
        passwords = dict(line.split("\t")[0::2] for line in plain.splitlines() if line)
        if len(pins) < len(AGENT_NAMES):
            die("the simulator's data needs an account per user agent")
        return {name: agents.Account(pin, user, passwords[user], "kavren.test")
                for name, (pin, user) in zip(AGENT_NAMES, pins)}

    def domain(self):
        return f"127.0.0.1:{self.sip_port}"

    def start_capture(self):
        if shutil.which("tcpdump") is None:
            die("tcpdump is missing (scripts/install-deps installs it)")
        # SIP towards the server and the account service's answers; no RTP.
        self.spawn("tcpdump", ["tcpdump", "-i", "lo", "-n", "-U", "--immediate-mode", "-w", str(self.capture_file),
                               f"udp port {self.sip_port} or tcp src port {SERVICE_PORT}"])
        wait_until("the capture", 10, lambda: self.capture_file.exists() and self.capture_file.stat().st_size > 0,
                   self.check_alive)

    def start_display(self):
        read_end, write_end = os.pipe()
        self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as number:
            self.display = ":" + number.readline().strip()
        if self.display == ":":
            die("Xvfb did not start")

    def start_session_bus(self):
        config = self.work / "session-bus.conf"
        # No service folders: nothing on this bus starts on demand.
        config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={self.work}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
""")
        bus = self.spawn("dbus-daemon", ["dbus-daemon", "--config-file", str(config), "--nofork", "--print-address"],
                         stdout=subprocess.PIPE)
        self.bus_address = bus.stdout.readline().decode().strip()
        tray = self.spawn("tray", [str(self.options.build / "bench/kavren-bench-tray")],
                          env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address), stdout=subprocess.PIPE)
        self.tray = agents.TrayLines(tray.stdout)
        if self.tray.next_line(10) != "ready":
            die("the bench tray did not start")

    def spawn(self, name, command, **extra):
        extra.setdefault("stdout", open(self.work / f"{name}.log", "wb"))
        extra.setdefault("stderr", subprocess.STDOUT)
        process = subprocess.Popen(command, start_new_session=True, **extra)
        self.processes.append((name, process))
        return process

    def check_alive(self):
        for name, process in self.processes:
            if process.poll() is not None:
                die(f"{name} ended (logs in {self.work})")

    def stop(self):
        for _, process in reversed(self.processes):
            stop_process(process)
        self.processes = []

    def kamailio_log(self):
        return self.sim_dir / "kamailio.log"

    def echo_log(self):
        return self.sim_dir / f"peer-{ECHO_NUMBER}.log"


# ---- small helpers --------------------------------------------------------------------------------

def die(text):
    raise SystemExit(f"peers: {text}")


def built_transport(program):
    """The SIP transport that PROGRAM was built for, from the CMake cache of its build folder
    (None: no cache there, as for an installed program)."""
    cache = program.parent / "CMakeCache.txt"
    if not cache.exists():
        return None
    for line in cache.read_text(errors="replace").splitlines():
        if line.startswith("KAVREN_SIP_TRANSPORT:"):
            return line.split("=", 1)[1]
    return None


def run_text(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_listening(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wait_until(what, seconds, condition, check=lambda: None):
    deadline = time.monotonic() + seconds
    while not condition():
        check()
        if time.monotonic() > deadline:
            die(f"{what}: not ready after {seconds:g} s")
        time.sleep(0.05)


def stop_process(process, grace=10):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


# ---- one user agent's run ------------------------------------------------------------------------

@dataclass
class Figures:
    rss_registered: float = 0  # KiB
    private_registered: float = 0  # KiB
    threads: int = 0
    idle_cpu: float = 0  # % of one core
    idle_hidden_cpu: float = None
    call_cpu: float = 0
    rss_first: float = 0
    rss_last: float = 0
    commands: list = field(default_factory=list)  # wall-clock time of every call command

    @property
    def growth(self):
        return 100 * (self.rss_last - self.rss_first) / self.rss_first


def cpu_share(agent, seconds):
    """The process's CPU over the next SECONDS, in % of one core."""
    before, started = agent.cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    return 100 * (agent.cpu_seconds() - before) / (time.monotonic() - started)


def idle_share(agent, seconds, log):
    """As cpu_share, from the threads' exact times; logs the threads that ran."""
    before, started = agent.thread_cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    after, elapsed = agent.thread_cpu_seconds(), time.monotonic() - started
    used = {thread: after[thread] - before.get(thread, 0) for thread in after}
    busiest = sorted(((spent, name) for (_, name), spent in used.items() if spent > 0), reverse=True)
    log("  threads that ran: " + ", ".join(f"{name} {1000 * spent:.1f} ms" for spent, name in busiest))
    return 100 * sum(used.values()) / elapsed


def measure(agent, stack, options, log):
    figures = Figures()
    agent.start()
    agent.wait_registered()
    time.sleep(options.settle)
    figures.rss_registered, figures.threads = agent.rss_kib(), agent.threads()
    figures.private_registered = agent.private_kib()
    log(f"registered: {figures.rss_registered:.0f} KiB ({figures.private_registered:.0f} KiB written by it alone), "
        f"{figures.threads} threads")
    figures.idle_cpu = idle_share(agent, options.idle, log)
    log(f"idle: {figures.idle_cpu:.3f} %")
    if agent.has_window:
        agent.hide_window()
        time.sleep(1)
        figures.idle_hidden_cpu = idle_share(agent, options.idle, log)
        log(f"idle hidden: {figures.idle_hidden_cpu:.3f} %")
        agent.show_window()
    calls = agents.CallCounter(stack.echo_log())
    figures.commands.append(place_call(agent, calls))
    figures.call_cpu = cpu_share(agent, options.call)
    end_call(agent, calls)
    log(f"call: {figures.call_cpu:.3f} %")
    for number in range(options.calls):
        figures.commands.append(place_call(agent, calls))
        end_call(agent, calls)
        if number == 0:
            figures.rss_first = settled_rss(agent)
    figures.rss_last = settled_rss(agent)
    log(f"after {options.calls} calls: {figures.rss_first:.0f} → {figures.rss_last:.0f} KiB")
    agent.stop()
    return figures


def place_call(agent, calls):
    """Calls the echo number and waits until it answered; returns when the command was given."""
    expected = calls.connected() + 1
    commanded = agent.call(ECHO_NUMBER)
    wait_until(f"{agent.name}'s call", 20, lambda: calls.connected() >= expected, agent.check_alive)
    return commanded


def end_call(agent, calls):
    expected = calls.ended() + 1
    agent.hang_up()
    wait_until(f"{agent.name}'s hang-up", 20, lambda: calls.ended() >= expected, agent.check_alive)
    agent.wait_ready_for_call()


def settled_rss(agent):
    time.sleep(0.5)
    return agent.rss_kib()


# ---- the figures -------------------------------------------------------------------------------

@dataclass
class Delays:
    """Milliseconds per call, from the capture."""
    invite: list = field(default_factory=list)  # call command (ours: from the verification) → INVITE
    answer_invite: list = field(default_factory=list)  # ours: verification answer → INVITE
    ack: list = field(default_factory=list)  # the server's 200 OK → the ACK


def call_delays(figures, agent_name, stack, packets):
    user = stack.accounts[agent_name].user
    delays = Delays()
    for commanded in figures.commands:
        invite = capture.first_invite(packets, user, stack.sip_port, commanded)
        if invite is None:
            continue
        delays.invite.append(1000 * (invite - commanded))
        if agent_name == "kavren":
            answer = capture.last_service_answer(packets, commanded, invite, SERVICE_PORT)
            if answer is not None:
                delays.answer_invite.append(1000 * (invite - answer))
        ack = capture.answer_to_ack(packets, user, stack.sip_port, commanded)
        if ack is not None:
            delays.ack.append(1000 * ack)
    return delays


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def summarise(results, stack, options):
    """results: {agent: [(Figures, Delays), ...]} → rows of medians per agent."""
    rows = {}
    for name, runs in results.items():
        rows[name] = {
            "rss_registered": median_or_none([f.rss_registered for f, _ in runs]),
            "private_registered": median_or_none([f.private_registered for f, _ in runs]),
            "threads": median_or_none([f.threads for f, _ in runs]),
            "idle_cpu": median_or_none([f.idle_cpu for f, _ in runs]),
            "idle_hidden_cpu": median_or_none([f.idle_hidden_cpu for f, _ in runs]),
            "call_cpu": median_or_none([f.call_cpu for f, _ in runs]),
            "growth": median_or_none([f.growth for f, _ in runs]),
            "invite": median_or_none([median_or_none(d.invite) for _, d in runs]),
            "answer_invite": median_or_none([median_or_none(d.answer_invite) for _, d in runs]),
            "ack": median_or_none([median_or_none(d.ack) for _, d in runs]),
        }
    return rows


ROWS = [
    # key, label, unit, format
    ("rss_registered", "resident memory, registered and idle", "KiB", "{:.0f}"),
    ("private_registered", "of it written by the program alone", "KiB", "{:.0f}"),
    ("threads", "threads, registered and idle", "", "{:.0f}"),
    ("idle_cpu", "CPU idle (window shown)", "% core", "{:.3f}"),
    ("idle_hidden_cpu", "CPU idle, window hidden in the tray", "% core", "{:.3f}"),
    ("call_cpu", "CPU in a call", "% core", "{:.2f}"),
    ("growth", "memory growth, first to last short call", "%", "{:+.2f}"),
    ("invite", "command → INVITE, ours incl. verification", "ms", "{:.1f}"),
    ("answer_invite", "verification answer → INVITE", "ms", "{:.2f}"),
    ("ack", "server's 200 OK → ACK", "ms", "{:.2f}"),
]


def best_peer(rows, key):
    # The peers have no window: hidden or not, their idle figure is the one to beat.
    key = "idle_cpu" if key == "idle_hidden_cpu" else key
    values = [rows[n][key] for n in ("linphonec", "baresip") if n in rows and rows[n][key] is not None]
    return min(values) if values else None


def target_of(rows, key):
    """(text, met or None) of the target for one figure of ours."""
    ours = rows.get("kavren", {}).get(key)
    best = best_peer(rows, key)
    linphonec = rows.get("linphonec", {}).get(key)
    if ours is None:
        return "", None
    if key == "idle_cpu":
        return "≤ 0.05", ours <= 0.05
    if key == "idle_hidden_cpu":
        limit = min(0.1, best) if best is not None else 0.1
        return f"≤ best peer and ≤ 0.1 ({limit:.3f})", ours <= limit
    if key == "call_cpu" and best is not None:
        return f"≤ 1.1 × best peer ({1.1 * best:.2f})", ours <= 1.1 * best
    if key == "growth":
        return "≤ 2 %", ours <= 2
    if key == "answer_invite":
        return "≤ 2 ms", ours <= 2
    if key == "ack":
        return "≤ 5 ms", ours <= 5
    if key in ("rss_registered", "private_registered") and linphonec is not None:
        return f"≤ linphonec ({linphonec:.0f})", ours <= linphonec
    return "", None


def print_invite_details(with_delays):
    for name, runs in with_delays.items():
        for number, (figures, found_delays) in enumerate(runs, 1):
            delays, answer_delays = found_delays.invite, found_delays.answer_invite
            found = f"{len(delays)} of {len(figures.commands)} INVITEs found"
            spread = f"min {min(delays):.1f}, median {statistics.median(delays):.1f}, max {max(delays):.1f} ms" \
                if delays else "-"
            answers = f"; after the verification answer: median {statistics.median(answer_delays):.2f} ms" \
                if answer_delays else ""
            if found_delays.ack:
                answers += f"; 200 OK → ACK: median {statistics.median(found_delays.ack):.2f}, " \
                           f"max {max(found_delays.ack):.2f} ms"
            print(f"[round {number} {name}] call command → INVITE: {spread} ({found}){answers}")


def print_table(rows, options):
    names = [n for n in AGENT_NAMES if n in rows]
    print(f"\nMedians of {options.rounds} round(s): idle {options.idle:g} s, call {options.call:g} s, "
          f"{options.calls} short calls; PCMA; one user agent at a time")
    header = f"{'figure':42} {'unit':7}" + "".join(f"{n:>11}" for n in names) + f"{'ours/best':>11}  target"
    print(header)
    print("-" * len(header))
    for key, label, unit, form in ROWS:
        cells = "".join(f"{form.format(rows[n][key]) if rows[n][key] is not None else '-':>11}" for n in names)
        ours, best = rows.get("kavren", {}).get(key), best_peer(rows, key)
        ratio = f"{ours / best:.2f}" if ours is not None and best and key != "growth" else "-"
        text, met = target_of(rows, key)
        verdict = "" if met is None else (" met" if met else " MISSED")
        print(f"{label:42} {unit:7}{cells}{ratio:>11}  {text}{verdict}")
    print("Targets are printed, never asserted. CPU: utime+stime of the process over wall time "
          "(idle: the scheduler's time of its threads); memory: VmRSS, and its "
          "private dirty pages and swap.")


# ---- main --------------------------------------------------------------------------------------

def special_files(folder, names):
    """Sockets and pipes of the run, which a copy of its logs leaves out."""
    return [n for n in names if not (os.path.isfile(os.path.join(folder, n)) or os.path.isdir(os.path.join(folder, n)))]


def round_order(names, round_index):
    shift = round_index % len(names)
    return names[shift:] + names[:shift]


def main(argv):
    options = parse_options(argv)
    if "kavren" in options.agents and not os.access(options.kavren, os.X_OK):
        die(f"no kavren at {options.kavren}: build the demo-udp preset (its settings point at the simulator): "
            "cmake --preset demo-udp && cmake --build --preset demo-udp --target kavren")
    if "kavren" in options.agents and built_transport(options.kavren) not in (None, "udp"):
        die(f"{options.kavren} speaks {built_transport(options.kavren)}; the user agents here speak udp "
            "(build the demo-udp preset)")
    work = Path(tempfile.mkdtemp(prefix="kavren-peers."))
    stack = Stack(options, work)
    started = time.monotonic()
    try:
        stack.start()
        results = {name: [] for name in options.agents}
        failures = 0
        for round_index in range(options.rounds):
            for name in round_order(options.agents, round_index):
                agent = agents.create(name, stack, options, work / f"round{round_index + 1}-{name}")

                def log(text, name=name, round_index=round_index):
                    print(f"[round {round_index + 1} {name}] {text}", flush=True)
                try:
                    results[name].append(measure(agent, stack, options, log))
                except SystemExit as failure:  # one user agent's run; the others still count
                    log(f"failed: {failure}")
                    failures += 1
                finally:
                    agent.stop()
        time.sleep(0.5)  # the capture writes every packet at once; the last ones settle
        packets = capture.read_packets(stack.capture_file)
        with_delays = {name: [(f, call_delays(f, name, stack, packets)) for f in runs]
                       for name, runs in results.items()}
        print_invite_details(with_delays)
        print_table(summarise(with_delays, stack, options), options)
        print(f"Took {time.monotonic() - started:.0f} s.")
        if failures:
            print(f"{failures} run(s) of a user agent failed: their figures are missing above.")
    finally:
        stack.stop()
        if options.keep:
            shutil.copytree(work, options.keep, dirs_exist_ok=True, ignore=special_files)
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
