# Waiting in the scripts that drive the programs' windows (sourced by them), by the rule of
# tests/support/waitfor.h: a script never sleeps a fixed time to let something happen; it polls
# for the thing itself, with a bound far above what a quiet machine needs, and a wait that gives
# up says what it waited for.

# The bound of a wait in seconds: what the scripts wait on (a window, the focus, a box going
# away, a run's first GOP, the program's end) comes within a few seconds on a quiet machine.
waitbound=300

# waitfor WHAT COMMAND...: runs COMMAND every tenth of a second until it succeeds. After
# waitbound seconds, or as soon as the program of $pid (when the script set pid) has ended
# while it waits for anything else, it says on stderr what it waited for, kills the program
# and ends the script with status 1.
waitfor() {
  local what=$1 end=$((SECONDS + waitbound))
  shift
  until "$@"; do
    if [ -n "${pid:-}" ] && [ "$1" != ended ] && ! kill -0 "$pid" 2>/dev/null; then
      echo "$(basename "$0"): the program ended while the script waited for $what" >&2
      exit 1
    fi
    if [ "$SECONDS" -ge "$end" ]; then
      echo "$(basename "$0"): gave up after $waitbound s waiting for $what" >&2
      [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
      exit 1
    fi
    sleep 0.1
  done
}

# The program of $pid has ended.
ended() { ! kill -0 "$pid" 2>/dev/null; }

# An X window whose name matches the pattern $1 shows on the screen: found, into the variable
# window.
window=
shows() {
  window=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
  [ -n "$window" ]
}
# No window whose name matches the pattern $1 shows on the screen.
gone() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
