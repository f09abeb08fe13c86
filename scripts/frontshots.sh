#!/usr/bin/env bash
# Takes the README's pictures of the front end: runs build/bin/ostrelfront under a virtual
# display (xvfb-run) and the twm window manager (scripts/undertwm.sh, the focus following the
# pointer) on a KJ.ini that names a generated clip and an output, chooses each of the six tab
# pages with a real click (xdotool) and grabs the window with ffmpeg's X11 capture into
# docs/front-main.png, front-settings1.png, front-settings2.png, front-matrix.png,
# front-chapters.png and front-zones.png. On Settings 1 the constant quantiser is ticked, on
# the Matrix page the custom pair is chosen and the last row of its non-intra matrix typed with
# three-digit values. On the Preview/Chapters page the scene-change scan runs over the clip and
# the first chapter it found is chosen, so the page shows that frame; on the Preview/Zones page
# two zones are set. Then front-failed.png: the Main page after "encode" started the encoder on
# a silent run with the adaptive matrix but no matrix.dll, which stops at its start-up; the
# status line gives the encoder's reason. Then front-finished.png: the Main page after a
# silent encode of the clip's first 50 frames ended well (the status line goes on with the
# encoder's last line), and front-nodvd.png: the same at an average and a maximum of 12000
# kbit/s, a stream that is no DVD stream (the encoder's warning, then its last line). Last
# front-warned.png: a 4:3 clip (ffmpeg's test picture at 720x576, pixel aspect 16:15) left at
# the pages' 16:9, at an average and a maximum of 13000 kbit/s, its script and output in a folder
# of a fifty-character name and named by their whole paths (as the choosers name them): the
# points of the encoder's two warnings, the log that holds their whole lines, the last line with
# the average reached against the one asked. Each encode names its log beside the output
# (clip.log, removed before each). Before each grab the pointer leaves the
# window, which takes the keyboard focus from it: the status line keeps its message. OUTDIR in
# the environment puts the pictures elsewhere than docs/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top"/build/bin/ostrelfront "$top"/build/bin/ostrel "$top"/build/bin/avisynth.dll "$work"/
# A 4:3 clip: 25 frames at 720x576 whose pixels are 16:15.
ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25 -vf setsar=16/15 -frames:v 25 \
  -pix_fmt yuv420p "$work/square.y4m"
echo 'Y4MSource("square.y4m")' >"$work/square.avs"
cat >"$work/clip.avs" <<'AVS'
# Ten seconds of a moving test picture at the PAL DVD size, with a scene change at frame 150.
TestPattern(length=250, width=720, height=576, fps=25, cut=150)
AVS
# Names relative to the program folder, as the encoder takes them (and the same in every picture).
printf '*INFILE           clip.avs\n*OUTFILE          clip.m2v\n' >"$work/KJ.ini"
cat >"$work/shot.sh" <<'INNER'
set -eu
cd "$(dirname "$0")"
name='^  Ostrelfront 0\.21$'
# `window [old [seconds]]`: the window shown now (made anew each time the front end shows it, so
# not old), once twm has framed it (60 seconds at most, or as given); its client area on the
# screen (xdotool's geometry counts twm's frame wrongly).
window() {
  local old=${1:-} limit=${2:-60}
  for _ in $(seq $((limit * 10))); do
    w=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -1 || true)
    if [ -n "$w" ] && [ "$w" != "$old" ] &&
      ! xwininfo -tree -id "$w" 2>/dev/null | grep -q '^  Parent window id: .*(the root window)'; then
      X=$(xwininfo -id "$w" | awk '/Absolute upper-left X/ {print $4}')
      Y=$(xwininfo -id "$w" | awk '/Absolute upper-left Y/ {print $4}')
      WIDTH=$(xwininfo -id "$w" | awk '/Width:/ {print $2}')
      HEIGHT=$(xwininfo -id "$w" | awk '/Height:/ {print $2}')
      sleep 1
      return 0
    fi
    sleep 0.1
  done
  echo "frontshots: no front end window within $limit seconds" >&2
  exit 1
}
grab() {
  xdotool mousemove 790 590
  sleep 0.7
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x${HEIGHT}" -i "$DISPLAY+$X,$Y" -frames:v 1 \
    "$OUTDIR/front-$1.png"
}
OSTREL_HEADLESS=0 ./ostrelfront >/dev/null 2>&1 &
pid=$!
window
# A click at window pixels x y.
at() { xdotool mousemove --window "$w" "$1" "$2" click 1; sleep 0.3; }
# The Main page as the program starts, with the start-up chain's status line; then the other
# pages, each chosen by a click in the middle of its tab (window pixels: the tabs start 8
# pixels in and are as wide as their captions and 12 pixels more). A page's control at dialog
# units (x, y) lies at window pixels (8 + 1.5 x, 30 + 1.625 y).
grab main
for tab in "73 settings1" "133 settings2" "184 matrix" "254 chapters" "346 zones"; do
  set -- $tab
  at "$1" 17
  case $2 in
    settings1)
      at 38 61    # "constant Quantization": its controls come on
      ;;
    matrix)
      at 150 88   # "custom matrix": the custom pair's cells can be edited
      # The non-intra matrix's last row (cell (7, c) at dialog units 280 + 15c, 166).
      c=0
      for v in 100 112 125 140 160 180 224 255; do
        at $((8 + (3 * (280 + 15 * c)) / 2)) 300
        xdotool key ctrl+a type $v
        c=$((c + 1))
      done
      at 568 300  # a click into the cell before: the last one loses the focus and is read
      at 150 88   # the radio again: the pair shown as typed, and its message
      ;;
    chapters)
      at 110 236  # "create SCD chapter list"
      sleep 3
      at 110 59   # the list's first line: the scene change
      ;;
    zones)
      at 230 399  # "<<<": 100 frames back
      at 127 327  # the zone value
      xdotool key ctrl+a type 1.5
      at 67 357   # "set zone"
      at 598 399  # ">>>"
      at 127 327
      xdotool key ctrl+a type 0.8
      at 67 357
      ;;
  esac
  grab "$2"
done
kill "$pid"
wait "$pid" || true
# A silent encode that stops at the encoder's start-up: the adaptive matrix without matrix.dll.
# "encode": the window goes while the encoder runs and comes back after it.
encode() {
  OSTREL_HEADLESS=0 ./ostrelfront >/dev/null 2>&1 &
  pid=$!
  window
  xdotool mousemove --window "$w" 490 435 click 1
  window "$w" 900
  grab "$1"
  kill "$pid"
  wait "$pid" || true
}
printf '*INFILE           clip.avs\n*OUTFILE          clip.m2v\n*ADAPTIVEMATRIX\n*SILENT\n' >KJ.ini
rm -f matrix.dll clip.log
encode failed
# A silent encode that ends well, of the first 50 frames.
printf '*INFILE           clip.avs\n*OUTFILE          clip.m2v\n*FRAMES           0 49\n*SILENT\n' >KJ.ini
rm -f clip.m2v clip.log
encode finished
# The same run at an average and a maximum of 12000 kbit/s: no DVD stream.
printf '*INFILE           clip.avs\n*OUTFILE          clip.m2v\n*FRAMES           0 49\n*BITRATE          12000\n*MAXBITRATE       12000\n*SILENT\n' >KJ.ini
rm -f clip.m2v clip.log
encode nodvd
# The 4:3 clip left at 16:9, at 13000 kbit/s: two warnings; the files in a folder of a long name.
deep="$PWD/a folder whose name alone is fifty characters long"
mkdir -p "$deep"
cp square.y4m square.avs "$deep"/
printf '*INFILE           %s/square.avs\n*OUTFILE          %s/clip.m2v\n*BITRATE          13000\n*MAXBITRATE       13000\n*SILENT\n' "$deep" "$deep" >KJ.ini
rm -f "$deep/clip.m2v" "$deep/clip.log"
encode warned
INNER
OUTDIR="${OUTDIR:-$top/docs}" xvfb-run -a -s "-screen 0 800x600x24" bash "$top/scripts/undertwm.sh" pointer bash "$work/shot.sh"
echo "wrote docs/front-*.png"
