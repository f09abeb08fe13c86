#!/bin/bash
# Speed and quality of the encoder beside Debian's ffmpeg: on one 720x576 clip, with one thread
# and with every core; and on a real video file, an HD H.264 file to a PAL DVD stream.
#
# The clip rows: a moving test clip made with ffmpeg (testsrc2, 4:2:0, 25 frames/s) as a .y4m,
# encoded
#   - in one pass at a constant quantiser with every speed profile (fast, normal, best),
#   - in two passes at an average bitrate (normal profile),
# each with one coding thread (OSTREL_THREADS=1) and with all cores; and with ffmpeg's MPEG-2
# encoder (the same GOP length and B count) at the same quantiser and at an average bitrate in
# two passes, each with -threads 1 and with all cores. They print frames per second, the speed-up
# of all cores over one thread, the stream size and the luma and overall PSNR against the source.
# The clip is long by default: a run's start-up (the frame server loading its libraries, about a
# tenth of a second) is the same at any thread count, and a film's encode does not see it.
#
# Our quantiser is a quantiser_scale_code of the non-linear table, whose codes 1..8 are step
# sizes 1..8; ffmpeg's -qscale:v N is the linear step 2N. So ffmpeg runs twice: at the same
# number N and at N/2, the same step size.
#
# The real-file row: hd1080.mp4, 2000 frames of 1920x1080 H.264 (libx264, High profile) at
# 23.976 frames/s with detail and motion everywhere (testsrc2 averaged with a game of life, and
# film grain), made once into build/bench/ (about a minute on 8 cores) and kept there. Coded to a
# PAL DVD stream by our two passes through FFVideoSource("hd1080.mp4", width=720, height=576,
# fpsnum=25, fpsden=1) at -b 5000 -maxbitrate 8000, and by ffmpeg -target pal-dvd -b:v 5000k in
# one pass, in PAIRS pairs (default 3), ours and ffmpeg's run by turns; then ours in one pass at
# -cq 4 against ffmpeg only decoding and scaling the file to 720x576, likewise. Each run prints
# its wall and CPU time (user and system, every thread) and frames per second (the 2085 frames
# of the PAL stream over the wall time), each pair the ratio of our wall time to ffmpeg's, and
# the medians close the row. A warm-up run indexes the file and reads it into the page cache
# first.
#
# The one-thread row: the coding itself, one thread (OSTREL_THREADS=1) in two passes at -b 4000
# -maxbitrate 8000, on two 720x576 clips of 300 frames made with ffmpeg into the work folder: a
# panning forest (a still of fine foliage texture under soft light and shade, panned 2 pixels a
# frame across and half a pixel down) and noisy synthetic bars (colour bars under strong
# temporal grain). PAIRS pairs (default 3), the two clips by turns; each run prints the pictures
# a second of each pass (from the log: the time each pass was at work) and the processor time
# of the run (user and system), and the medians close the row.
#
# The D2V row: a DVD's MPEG-2 re-encoded. dvd.m2v, 2000 frames of 720x576 MPEG-2 at 25 frames/s
# (testsrc2 averaged with a game of life, with film grain, coded by ffmpeg's MPEG-2 encoder at
# about 6 Mbit/s, GOP 12 with 2 B pictures), made once into build/bench/ with a D2V project
# dvd.d2v beside it. Coded by our two passes through the project at -b 4000 -maxbitrate 8000
# against ffmpeg -nostdin -i dvd.m2v -target pal-dvd -b:v 4000k, in PAIRS pairs as the real-file
# row.
#
# The machine's load before and after (and before each run of the real-file, one-thread and D2V
# rows) is printed too: figures taken on a busy machine say little.
#
#   bash scripts/bench.sh [frames [cq [gop [bframes]]]]     (defaults 1500 4 12 2)
#   SOURCE=mandelbrot bash scripts/bench.sh                  (any ffmpeg lavfi video source)
#   BITRATE=6000 bash scripts/bench.sh                       (two-pass average, kbit/s)
#   ROWS=realfile bash scripts/bench.sh                      (only the real-file row; ROWS=clip
#                                                             only the clip rows, ROWS=onethread
#                                                             and ROWS=d2v only those rows)
#   PAIRS=5 ROWS=realfile bash scripts/bench.sh              (more pairs of runs)
# Needs a build in build/ (cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo).
set -euo pipefail
frames=${1:-1500}
cq=${2:-4}
gop=${3:-12}
bf=${4:-2}
bitrate=${BITRATE:-6000}
rows=${ROWS:-all}
case $rows in all | clip | realfile | onethread | d2v) ;; *) echo "ROWS is all, clip, realfile, onethread or d2v, not $rows" >&2; exit 1 ;; esac
maxrate=9800
cores=$(nproc)
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/bin
[ -x "$bin/ostrel" ] || { echo "build the tree first: no $bin/ostrel" >&2; exit 1; }
work=$(mktemp -d /tmp/ostrelbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$bin/ostrel" "$bin"/*.dll "$work/"
cd "$work"

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# psnr <stream>: "luma overall" average PSNR against the source, in dB.
psnr() {
  ffmpeg -nostdin -i "$1" -i clip.y4m -lavfi "[0:v]setpts=N/TB[a];[1:v]setpts=N/TB[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.* y:\([0-9.inf]*\) .* average:\([0-9.inf]*\) .*/\1 \2/p' | tail -1
}
declare -A one  # frames per second of each encoder at one thread, by name
row() {  # name threads seconds stream
  local fps size p gain=""
  fps=$(echo "$frames / $3" | bc -l)
  size=$(stat -c %s "$4")
  p=$(psnr "$4")
  if [ "$2" = 1 ]; then one[$1]=$fps; else gain=$(printf '(%.1fx)' "$(echo "$fps / ${one[$1]}" | bc -l)"); fi
  printf '%-40s %2d thr %8.1f fps %-7s %10d bytes  PSNR Y %6s dB, YUV %6s dB\n' "$1" "$2" "$fps" \
    "$gain" "$size" ${p% *} ${p#* }
}
clean() {
  ffmpeg -nostdin -v error -xerror -err_detect explode -i "$1" -f null - ||
    echo "  $1: the stream does not decode cleanly" >&2
}
cliprows() {
  source=${SOURCE:-testsrc2}
  ffmpeg -nostdin -v error -f lavfi -i "$source=size=720x576:rate=25" -frames:v "$frames" \
    -pix_fmt yuv420p clip.y4m
  echo 'Y4MSource("clip.y4m")' > clip.avs
  echo "clip: $source 720x576, $frames frames, GOP $gop with $bf B pictures; one pass at constant"
  echo "quantiser $cq, two passes at $bitrate kbit/s (maximum $maxrate); $cores cores, load $(load)"
  for profile in fast normal best; do
    for t in 1 "$cores"; do
      ostrel "ostrel one pass -profile $profile" "$t" "$profile$t.m2v" -cq "$cq" -gop "$gop" "$bf" \
        -profile "$profile"
    done
  done
  for t in 1 "$cores"; do
    ostrel "ostrel two passes -profile normal" "$t" "twopass$t.m2v" -b "$bitrate" \
      -maxbitrate "$maxrate" -gop "$gop" "$bf" -profile normal
  done
  for q in "$cq" $((cq / 2 > 0 ? cq / 2 : 1)); do
    for t in 1 "$cores"; do
      t0=$(now)
      ffmpeg -nostdin -v error -y -i clip.y4m -c:v mpeg2video -qscale:v "$q" -g "$gop" -bf "$bf" \
        -threads "$t" "ffmpeg$q-$t.m2v"
      t1=$(now)
      row "ffmpeg mpeg2video -qscale:v $q" "$t" "$(echo "$t1 - $t0" | bc -l)" "ffmpeg$q-$t.m2v"
    done
  done
  for t in 1 "$cores"; do
    ffmpeg2 "ffmpeg mpeg2video two passes" "$t" "ffmpeg2p-$t.m2v" -b:v "${bitrate}k" \
      -maxrate "${maxrate}k" -bufsize 1835k -g "$gop" -bf "$bf"
  done
  return 0
}

# The real-file row.
hdframes=2000
palframes=2085  # 2000 frames of 1001/24000 s at 25 a second
hdclip() {  # makes build/bench/hd1080.mp4 once
  local dir=$root/build/bench
  [ -s "$dir/hd1080.mp4" ] && return 0
  mkdir -p "$dir"
  echo "making $dir/hd1080.mp4 (once)"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001" -f lavfi \
    -i "life=size=480x270:rate=24000/1001:mold=10:ratio=0.1:death_color=#203040:life_color=#c0a060,scale=1920:1080:flags=neighbor" \
    -filter_complex "[0:v][1:v]blend=all_mode=average,noise=alls=7:allf=t+u,format=yuv420p" \
    -frames:v "$hdframes" -c:v libx264 -preset fast -crf 20 "$dir/hd1080.part.mp4"
  mv "$dir/hd1080.part.mp4" "$dir/hd1080.mp4"
}
# timed <label> <command...>: runs it, sets wall and cpu (seconds) and prints one column (and
# the exit status when it is not 0); the frames a second are outframes (the frames of the stream
# written) over the wall time.
timed() {
  local label=$1 t status
  shift
  t=$( { TIMEFORMAT='%R %U %S'; time { "$@" >/dev/null 2>&1; echo $? >status; }; } 2>&1 | tail -1)
  status=$(cat status)
  wall=${t%% *}
  cpu=$(echo "$t" | awk '{print $2 + $3}')
  printf '%-28s %7.2f s wall %7.1f s CPU %6.1f fps' "$label" "$wall" "$cpu" "$(echo "$outframes / $wall" | bc -l)"
  [ "$status" = 0 ] || printf ' (exit status %s)' "$status"
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# pairs <our label> <their label> <our args> -- <ffmpeg args>: PAIRS pairs by turns, then medians;
# ours reads the input ourin, ffmpeg theirin. Which of the two runs first changes from pair to
# pair (ours in the odd pairs): on our test machine a run that follows ffmpeg's took up to 0.3 s
# longer than one that follows our own, so a fixed order leans on one side.
pairs() {
  local ours=$1 theirs=$2 i ourwall=() theirwall=() oargs=() fargs=()
  shift 2
  while [ "$1" != -- ]; do oargs+=("$1"); shift; done
  shift
  fargs=("$@")
  # (Run inside this function, they see its arrays.)
  runours() {
    timed "$ours" env OSTREL_HEADLESS=1 OSTREL_TIMESCALE=0 ./ostrel -i "$ourin" "${oargs[@]}"
    ourwall+=("$wall")
  }
  runtheirs() {
    timed "$theirs" ffmpeg -nostdin -v error -y -i "$theirin" "${fargs[@]}"
    theirwall+=("$wall")
  }
  for ((i = 1; i <= ${PAIRS:-3}; i++)); do
    printf 'pair %d (load %s)\n  ' "$i" "$(load)"
    if ((i % 2 == 1)); then
      runours; printf '\n  '; runtheirs
    else
      runtheirs; printf '\n  '; runours
    fi
    printf '   ratio %.2f\n' "$(echo "${ourwall[-1]} / ${theirwall[-1]}" | bc -l)"
  done
  local a b
  a=$(median "${ourwall[@]}")
  b=$(median "${theirwall[@]}")
  printf 'median of %d: %s %.2f s, %s %.2f s: ratio %.2f (wall time, ours over ffmpeg)\n' "${PAIRS:-3}" \
    "$ours" "$a" "$theirs" "$b" "$(echo "$a / $b" | bc -l)"
}
realfilerow() {
  hdclip
  hd=$root/build/bench/hd1080.mp4
  ourin=hd.avs theirin=$hd outframes=$palframes
  echo "FFVideoSource(\"$hd\", width=720, height=576, fpsnum=25, fpsden=1)" > hd.avs
  cat "$hd" >/dev/null
  # Warm-up: the index (kept beside the file) and the libraries.
  OSTREL_HEADLESS=1 OSTREL_TIMESCALE=0 ./ostrel -i hd.avs -o warm.m2v -cq 4 -frames 0 24 >/dev/null 2>&1 || true
  echo "real file: $hd, 1920x1080 H.264, $hdframes frames at 23.976; PAL stream of $palframes frames; $cores cores"
  pairs "ostrel two passes" "ffmpeg -target pal-dvd" -o hd2.m2v -b 5000 -maxbitrate 8000 -- \
    -target pal-dvd -b:v 5000k hdff.mpg
  clean hd2.m2v
  pairs "ostrel one pass -cq 4" "ffmpeg decode and scale" -o hdcq.m2v -cq 4 -- \
    -vf scale=720:576 -pix_fmt yuv420p -f null -
  clean hdcq.m2v
}

# The one-thread row.
onethreadframes=300
onethreadclips() {  # forest.y4m and bars.y4m in the work folder
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "color=c=0x4a8a3a:s=1600x900,format=yuv420p,noise=c0s=90:c1s=30:c2s=30:allf=u,avgblur=sizeX=1:sizeY=9,noise=alls=25:allf=u,unsharp=5:5:1.0" \
    -f lavfi -i "color=c=0xd8d8d8:s=64x36,format=yuv420p,noise=c0s=60:allf=u,scale=1600:900:flags=bicubic,avgblur=sizeX=6:sizeY=30" \
    -filter_complex "[0][1]blend=c0_mode=multiply:c1_mode=normal:c2_mode=normal:c1_opacity=1:c2_opacity=1,format=yuv420p" \
    -frames:v 1 forest.png
  ffmpeg -nostdin -v error -y -loop 1 -framerate 25 -i forest.png \
    -vf "crop=720:576:x='40+2*n':y='100+0.5*n',format=yuv420p" -frames:v "$onethreadframes" \
    -f yuv4mpegpipe forest.y4m
  ffmpeg -nostdin -v error -y -f lavfi -i "smptebars=s=720x576:r=25,noise=alls=60:allf=t+u" \
    -frames:v "$onethreadframes" -pix_fmt yuv420p -f yuv4mpegpipe bars.y4m
  echo 'Y4MSource("forest.y4m")' > forest.avs
  echo 'Y4MSource("bars.y4m")' > bars.avs
}
# passfps <log>: the pictures a second of pass 1 and pass 2 the log gives.
passfps() {
  awk '/^pass1 encoding time|^pass 2 encoding time/ {want = 1; next} want && /^fps:/ {printf "%s ", $2; want = 0}' "$1"
}
onethreadrow() {
  onethreadclips
  echo "one thread: two passes at -b 4000 -maxbitrate 8000 of $onethreadframes frames of 720x576 (a panning forest, noisy bars); $cores cores"
  local i c p1 p2
  declare -A one1 one2 onecpu
  for ((i = 1; i <= ${PAIRS:-3}; i++)); do
    printf 'pair %d (load %s)\n' "$i" "$(load)"
    for c in forest bars; do
      rm -f "one-$c.log"
      outframes=$onethreadframes
      printf '  '
      timed "ostrel one thread, $c" env OSTREL_THREADS=1 OSTREL_HEADLESS=1 OSTREL_TIMESCALE=0 \
        ./ostrel -i "$c.avs" -o "one-$c.m2v" -log "one-$c.log" -b 4000 -maxbitrate 8000
      read -r p1 p2 <<<"$(passfps "one-$c.log")"
      printf '   pass 1 %6.1f, pass 2 %6.1f pictures/s\n' "$p1" "$p2"
      one1[$c]+="$p1 " one2[$c]+="$p2 " onecpu[$c]+="$cpu "
    done
  done
  for c in forest bars; do
    clean "one-$c.m2v"
    # shellcheck disable=SC2086
    printf 'median of %d, %s: pass 1 %.1f, pass 2 %.1f pictures/s, %.2f s CPU\n' "${PAIRS:-3}" "$c" \
      "$(median ${one1[$c]})" "$(median ${one2[$c]})" "$(median ${onecpu[$c]})"
  done
}

# The D2V row.
dvdframes=2000
dvdclip() {  # makes build/bench/dvd.m2v and dvd.d2v once
  local dir=$root/build/bench
  [ -s "$dir/dvd.m2v" ] && [ -s "$dir/dvd.d2v" ] && return 0
  mkdir -p "$dir"
  echo "making $dir/dvd.m2v (once)"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -f lavfi \
    -i "life=size=360x288:rate=25:mold=10:ratio=0.1:death_color=#203040:life_color=#c0a060,scale=720:576:flags=neighbor" \
    -filter_complex "[0:v][1:v]blend=all_mode=average,noise=alls=7:allf=t+u,format=yuv420p" \
    -frames:v "$dvdframes" -c:v mpeg2video -b:v 6000k -maxrate 9000k -bufsize 1835k -g 12 -bf 2 \
    "$dir/dvd.part.m2v"
  mv "$dir/dvd.part.m2v" "$dir/dvd.m2v"
  printf 'D2VProjectFile16\n1\ndvd.m2v\n\nFrame_Rate=25000 (25/1)\n' > "$dir/dvd.d2v"
}
d2vrow() {
  dvdclip
  local dir=$root/build/bench
  ourin=$dir/dvd.d2v theirin=$dir/dvd.m2v outframes=$dvdframes
  cat "$dir/dvd.m2v" >/dev/null
  # Warm-up: the library indexes the project on its first open.
  OSTREL_HEADLESS=1 OSTREL_TIMESCALE=0 ./ostrel -i "$ourin" -o warm.m2v -cq 4 -frames 0 24 >/dev/null 2>&1 || true
  echo "D2V: $dir/dvd.m2v, 720x576 MPEG-2, $dvdframes frames at 25 through dvd.d2v; $cores cores"
  pairs "ostrel two passes" "ffmpeg -target pal-dvd" -o dvd2.m2v -b 4000 -maxbitrate 8000 -- \
    -target pal-dvd -b:v 4000k dvdff.mpg
  clean dvd2.m2v
}

ostrel() {  # name threads stream args...
  local name=$1 t=$2 out=$3 t0 t1
  shift 3
  t0=$(now)
  OSTREL_THREADS=$t OSTREL_HEADLESS=1 OSTREL_TIMESCALE=0 ./ostrel -i clip.avs -o "$out" \
    -log "${out%.m2v}.log" "$@" >/dev/null 2>&1
  t1=$(now)
  clean "$out"
  row "$name" "$t" "$(echo "$t1 - $t0" | bc -l)" "$out"
}
ffmpeg2() {  # name threads stream args... (two passes)
  local name=$1 t=$2 out=$3 t0 t1
  shift 3
  t0=$(now)
  ffmpeg -nostdin -v error -y -i clip.y4m -c:v mpeg2video "$@" -threads "$t" -pass 1 \
    -passlogfile "pass$t" -f null /dev/null
  ffmpeg -nostdin -v error -y -i clip.y4m -c:v mpeg2video "$@" -threads "$t" -pass 2 \
    -passlogfile "pass$t" "$out"
  t1=$(now)
  row "$name" "$t" "$(echo "$t1 - $t0" | bc -l)" "$out"
}

case $rows in all | clip) cliprows ;; esac
case $rows in all | realfile) realfilerow ;; esac
case $rows in all | onethread) onethreadrow ;; esac
case $rows in all | d2v) d2vrow ;; esac
echo "load after: $(load)"
