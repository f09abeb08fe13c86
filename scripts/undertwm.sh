#!/usr/bin/env bash
# Runs a command under the twm window manager on the display in DISPLAY (a virtual one from
# xvfb-run): `undertwm.sh pointer|click command [argument...]`. With "pointer" the keyboard
# focus follows the pointer (twm's own default), with "click" a window takes it when it is
# clicked (ClickToFocus). twm gets a configuration of its own with the X server's built-in font
# "fixed", so it needs no font package. The command starts once twm manages the screen (it
# has marked the root window), twm ends with the command, and the command's exit status is the
# script's. Used by the window tests and by the screenshot scripts.
set -euo pipefail
mode=${1:-}
case "$mode" in
  pointer | click) shift ;;
  *) echo "usage: undertwm.sh pointer|click command [argument...]" >&2; exit 2 ;;
esac
[ $# -gt 0 ] || { echo "undertwm.sh: no command" >&2; exit 2; }
rc=$(mktemp)
twm=
finish() {
  [ -n "$twm" ] && kill "$twm" 2>/dev/null && wait "$twm" 2>/dev/null
  rm -f "$rc"
}
trap finish EXIT
{
  for f in TitleFont ResizeFont MenuFont IconFont IconManagerFont; do echo "$f \"fixed\""; done
  # New windows go where they ask to be, without asking the user to place them.
  echo RandomPlacement
  [ "$mode" = click ] && echo ClickToFocus
} >"$rc"
# Without a locale's character sets twm asks only for the font it has.
LC_ALL=C twm -f "$rc" >/dev/null 2>&1 &
twm=$!
# twm marks the root window with _MIT_PRIORITY_COLORS once it has taken the screen (60 s at most,
# a loaded machine included).
for _ in $(seq 600); do
  xprop -root _MIT_PRIORITY_COLORS 2>/dev/null | grep -q '=' && break
  kill -0 "$twm" 2>/dev/null || { echo "undertwm.sh: twm did not start" >&2; exit 1; }
  sleep 0.1
done
xprop -root _MIT_PRIORITY_COLORS 2>/dev/null | grep -q '=' ||
  { echo "undertwm.sh: twm did not take the screen within 60 seconds" >&2; exit 1; }
status=0
"$@" || status=$?
exit $status
