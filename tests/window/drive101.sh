#!/usr/bin/env bash
# Drives the encoder's window through real input under a virtual display (run by xvfb-run
# from the window test). Environment: OSTREL the program; OUT, ERR its output files; STREAM the
# stream it writes while it codes (the output's temporary name); SUSPEND, EXIT, ABOUT, ON,
# SHUTDOWN the window coordinates "x y" of those controls. Prints the program's exit status as
# "status N". OSTRELARGS: the encoder's arguments (a clip long enough for the clicks).
#
# Every wait is for the thing itself (tests/support/waitfor.sh): the clicks begin once the pass
# is under way (its first GOP is in the stream, and the pass put its status line before it); a
# click on the main window comes once the box before it has gone; input is never paced by time
# (the X server keeps its order).
set -eu
. "$(dirname "$0")/../support/waitfor.sh"
"$OSTREL" ${OSTRELARGS:-} >"$OUT" 2>"$ERR" &
pid=$!
waitfor "the encoder's window" shows '^  Ostrel 0\.21$'
w=$window
coding() { [ -s "$STREAM" ]; }
waitfor "the first GOP in $STREAM" coding
click() { xdotool mousemove --window "$w" $1 click 1; }
click "$SUSPEND"   # resume
click "$ON"        # preview on: the box is cleared to black
click "$SHUTDOWN"  # ticked
click "$SUSPEND"   # suspend
click "$SUSPEND"   # resume: the worker waits from here on
click "$ABOUT"
waitfor "the about box" shows '^Ostrel 021$'
xdotool windowfocus --sync "$window" key Return
waitfor "the about box to close" gone '^Ostrel 021$'
click "$EXIT"
waitfor "the quit question" shows '^KJ message$'
xdotool windowfocus --sync "$window" key n  # no: the run goes on
waitfor "the quit question to close" gone '^KJ message$'
click "$EXIT"
waitfor "the second quit question" shows '^KJ message$'
xdotool windowfocus --sync "$window" key Return  # yes: quit
waitfor "the encoder to end" ended
status=0
wait $pid || status=$?
echo "status $status"
