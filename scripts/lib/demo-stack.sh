# shellcheck shell=bash
# shellcheck disable=SC2154 # demo_root, demo_build and demo_work come from the caller
# Shared by scripts/demo and scripts/screenshots (sourced, not run): the operator simulator, a
# virtual X display and the program, each started in the background under
# `setpriv --pdeathsig TERM` (so a killed script leaves nothing behind) and stopped, in reverse
# order, by demo_stop_all.
#
# The caller sets demo_root (the repository), demo_build (the demo build folder) and demo_work
# (a private folder, removed by demo_stop_all), then calls the functions below.

demo_pids=()
demo_names=()

demo_die() {
  echo "${0##*/}: $*" >&2
  exit 1
}

# demo_start NAME COMMAND...: runs COMMAND in the background; its output goes to the terminal.
demo_start() {
  local name="$1"
  shift
  setpriv --pdeathsig TERM -- "$@" &
  demo_pids+=("$!")
  demo_names+=("$name")
}

demo_stop_all() {
  local i pid
  for ((i = ${#demo_pids[@]} - 1; i >= 0; i--)); do
    pid="${demo_pids[$i]}"
    kill -TERM "$pid" 2>/dev/null || true
    # The simulator stops its own parts first; give it the time to.
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "${0##*/}: ${demo_names[$i]} did not stop, killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  demo_pids=()
  demo_names=()
  [ -z "${demo_work:-}" ] || rm -rf "$demo_work"
}

# demo_pid_of NAME: the process id of a part started with demo_start.
demo_pid_of() {
  local i
  for i in "${!demo_names[@]}"; do
    [ "${demo_names[$i]}" = "$1" ] && echo "${demo_pids[$i]}" && return 0
  done
  return 1
}

# demo_wait_for DESCRIPTION SECONDS COMMAND...: polls COMMAND until it succeeds; gives up when
# the time runs out or one of the started parts ends.
demo_wait_for() {
  local what="$1" seconds="$2" i
  local tries=$((seconds * 10))
  shift 2
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || demo_die "$what: not ready after $seconds s"
    for i in "${!demo_pids[@]}"; do
      kill -0 "${demo_pids[$i]}" 2>/dev/null || demo_die "$what: ${demo_names[$i]} ended"
    done
    sleep 0.1
  done
}

# demo_start_simulator [OPTIONS...]: the operator simulator, ready; its PULSE_SERVER (when it
# started a sound server) is exported for the program.
demo_start_simulator() {
  demo_start operator-sim "$demo_root/scripts/operator-sim" --build "$demo_build" \
    --run-dir "$demo_work/operator-sim" "$@"
  demo_wait_for "the operator simulator" 90 test -e "$demo_work/operator-sim/ready"
  local line
  while IFS= read -r line; do
    [ -n "$line" ] && export "${line?}"
  done <"$demo_work/operator-sim/env"
}

# The first demo PIN of the simulator's data file.
demo_first_pin() {
  "$demo_build/tools/operator-sim/kavren-operator-sim" demo-info |
    awk -F'\t' '$1 == "account" { print $2; exit }'
}

# demo_start_virtual_display: Xvfb on the first free display number; exports DISPLAY.
demo_start_virtual_display() {
  local number_file="$demo_work/display"
  : >"$number_file"
  demo_start Xvfb Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file"
  demo_wait_for "the virtual display" 20 grep -q '[0-9]' "$number_file"
  DISPLAY=":$(tr -dc '0-9' <"$number_file")"
  export DISPLAY
  unset WAYLAND_DISPLAY
}

# demo_start_program [ARGUMENTS...]: the demo build of the program, with its own temporary
# folder (its log is the user's own: $XDG_RUNTIME_DIR/kavren/pjsip.log, else ~/.cache/kavren/).
demo_start_program() {
  mkdir -p "$demo_work/tmp"
  demo_start kavren env TMPDIR="$demo_work/tmp" "$demo_build/kavren" "$@"
}

# demo_registered USER: the SIP server has accepted USER's registration. (The program's own log
# is no witness: it writes the SIP stack's lines unflushed, so they reach the file late.)
demo_registered() {
  grep -q "REGISTER accepted for $1\$" "$demo_work/operator-sim/kamailio.log" 2>/dev/null
}

# The SIP user of the first demo account.
demo_first_user() {
  "$demo_build/tools/operator-sim/kavren-operator-sim" demo-info |
    awk -F'\t' '$1 == "account" { print $3; exit }'
}

# The program's visible top-level windows, one id a line.
demo_windows() {
  xdotool search --onlyvisible --pid "$(demo_pid_of kavren)" 2>/dev/null || true
}

# demo_wait_window SECONDS [KNOWN_ID...]: waits for a visible window of the program that is not
# among KNOWN_ID and prints its id.
demo_wait_window() {
  local seconds="$1" id known found=""
  shift
  local tries=$((seconds * 10))
  while [ -z "$found" ]; do
    for id in $(demo_windows); do
      found="$id"
      for known in "$@"; do
        [ "$id" = "$known" ] && found=""
      done
      [ -n "$found" ] && break
    done
    [ -n "$found" ] && break
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || demo_die "no new window of the program after $seconds s"
    kill -0 "$(demo_pid_of kavren)" 2>/dev/null || demo_die "the program ended"
    sleep 0.1
  done
  echo "$found"
}

# demo_type WINDOW TEXT: focuses the window (there is no window manager) and types TEXT.
demo_type() {
  xdotool windowfocus --sync "$1"
  xdotool type --delay 40 "$2"
}

# demo_click WINDOW X Y: a click at a point given in parts of the window's size (0…1), so that
# it finds a button whatever size the window's font gives it.
demo_click() {
  local width height
  width="$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^WIDTH=//p')"
  height="$(xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p')"
  xdotool mousemove --window "$1" "$(awk -v w="$width" -v f="$2" 'BEGIN { printf "%d", w * f }')" \
    "$(awk -v h="$height" -v f="$3" 'BEGIN { printf "%d", h * f }')" click 1
}

demo_key() {
  xdotool windowfocus --sync "$1"
  xdotool key "$2"
}

# demo_screenshot WINDOW FILE [SECONDS]: after the window has had time to paint (1 s).
demo_screenshot() {
  sleep "${3:-1}"
  import -window "$1" "$2"
  echo "${0##*/}: screenshot saved to $2"
}
