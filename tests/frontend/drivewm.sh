#!/usr/bin/env bash
# Drives the front end under a window manager (run by the front end's window-manager test
# through scripts/undertwm.sh, on a virtual display): real pointer moves, clicks and keys, then
# Escape; the program's window dump at exit tells what the window showed.
#
# Environment: OSTRELFRONT the program (started in its folder with OSTREL_WINDOW_DUMP as given);
# MODE "pointer" (the focus follows the pointer) or "click" (click to focus); SCENARIO one of
#   failed    "encode" on a run the encoder refuses at its start-up
#   finished  "encode" on a run that ends well
#   nodvd     12000 typed as the average (above the maximum), then "encode": a run that ends well
#             with a stream that is no DVD stream
#   warned    "encode" on a run that ends well with two warnings
#   deep      the same with the files in a folder of a long name, named by their whole paths
#   raised    12000 typed as the average, then a click into the longest automatic GOP
#   tab       12000 typed as the average, then the Tab key (into the maximum)
#   enter     12000 typed as the average, then the Enter key
#   makedvd   "make DVD compliant"
#   chooser   the input chooser, after a click into an edit: the script other.avs chosen by
#             typing its name
#   bias      Settings 2: 20 typed into "VBR bias", a click on "auto", then the key 5
# and the window pixels "x y" of ENCODE, INPUT (the input button), EDIT (the start frame),
# AVERAGE (the average bitrate), LONGEST (the longest automatic GOP), MAKEDVD (its button),
# NEUTRAL (a spot of the status line, no control), SETTINGS2 (its tab), BIAS (the edit) and
# AUTO (the radio button); AWAY a screen spot off the window. Every wait is for the thing
# itself, bounded, and says what it waited for when it gives up (tests/support/waitfor.sh).
# Prints "status N" with the program's exit status.
set -u
. "$(dirname "$0")/../support/waitfor.sh"
name='^  Ostrelfront 0\.21$'

# The front end's window as shown now (its X window is made anew each time it is shown).
shownwindow() { xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1; }
hasnewwindow() {
  local now
  now=$(shownwindow)
  [ -n "$now" ] && [ "$now" != "${1:-}" ] && w=$now
}
# twm has framed the window: its parent is no longer the root window.
framed() { ! xwininfo -tree -id "$w" 2>/dev/null | grep -q '^  Parent window id: .*(the root window)'; }
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$w" ]; }
unfocused() { ! focused; }
at() { xdotool mousemove --window "$w" $1 "$2"; }
clickat() { at "$1" "$2"; xdotool click 1; }
# The pointer (and, to focus by clicks, a click) on the window: it has the keyboard focus.
enter() {
  if [ "$MODE" = click ]; then clickat $1; else at $1; fi
  waitfor "the keyboard focus in the window" focused
}
# Out of the window and back: the window manager takes the focus away and gives it back.
awayandback() {
  xdotool mousemove $AWAY
  [ "$MODE" = click ] && xdotool click 1
  waitfor "the keyboard focus to leave the window" unfocused
  enter "$NEUTRAL"
}

"$OSTRELFRONT" >out.txt 2>err.txt &
pid=$!
w=
waitfor "the front end's window" hasnewwindow ""
waitfor "twm to frame the window" framed
enter "$NEUTRAL"

# 12000 typed into the average bitrate (its edit keeps the focus).
average12000() {
  clickat $AVERAGE
  xdotool key ctrl+a
  xdotool type --delay 30 12000
}

case "$SCENARIO" in
  failed | finished | nodvd | warned | deep)
    first=$w
    [ "$SCENARIO" = nodvd ] && average12000
    # The click takes the focus from the average first, which reads it.
    clickat $ENCODE
    # The window is hidden while the encoder runs and shown again (a new X window) after it.
    waitfor "the window back after the encoder" hasnewwindow "$first"
    waitfor "twm to frame the window again" framed
    enter "$NEUTRAL"
    awayandback
    ;;
  chooser)
    # An edit had the keyboard focus before the chooser (the toolkit would give it back).
    clickat $EDIT
    clickat $INPUT
    waitfor "the input chooser" shows '^select input file$'
    xdotool type --delay 30 other.avs
    xdotool key Return
    waitfor "the chooser to close" gone '^select input file$'
    enter "$NEUTRAL"
    awayandback
    ;;
  raised)
    average12000
    clickat $LONGEST
    ;;
  tab)
    average12000
    xdotool key Tab
    ;;
  enter)
    average12000
    xdotool key Return
    ;;
  makedvd)
    clickat $MAKEDVD
    ;;
  bias)
    clickat $SETTINGS2
    clickat $BIAS
    xdotool key ctrl+a
    xdotool type --delay 30 20
    clickat $AUTO
    xdotool key 5
    ;;
  *)
    echo "drivewm: unknown scenario $SCENARIO" >&2
    kill "$pid"
    exit 2
    ;;
esac

xdotool key Escape
# The program ends on Escape (its close request) and writes its dump.
waitfor "the program to end on Escape" ended
status=0
wait "$pid" || status=$?
echo "status $status"
