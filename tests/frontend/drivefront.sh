#!/usr/bin/env bash
# Drives the front end's window through real input under a virtual display (run from the
# front end's window test inside xvfb-run). Environment: OSTRELFRONT the program; OUT, ERR its
# output files; TABS the window coordinates "x,y x,y ..." of the tabs to click in turn; EXIT
# the coordinates "x y" of the exit button. Prints the window's name as found and the program's
# exit status as "status N". The clicks come once the window shows, in order (the X server
# keeps it); every wait is bounded and says what it waited for (tests/support/waitfor.sh).
set -eu
. "$(dirname "$0")/../support/waitfor.sh"
"$OSTRELFRONT" >"$OUT" 2>"$ERR" &
pid=$!
waitfor "the front end's window" shows '^  Ostrelfront 0\.21$'
w=$window
echo "window $(xdotool getwindowname "$w")"
for t in $TABS; do
  xdotool mousemove --window "$w" ${t%,*} ${t#*,} click 1
done
xdotool mousemove --window "$w" $EXIT click 1
waitfor "the front end to end on its exit button" ended
status=0
wait $pid || status=$?
echo "status $status"
