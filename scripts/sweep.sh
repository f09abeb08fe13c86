#!/usr/bin/env bash
# A hostile sweep of the encoder, kept out of CI (it runs for many minutes): runs short of
# memory, and runs given mistyped values and files that are no settings, each with what it must
# end with. It prints every case that went wrong and the figures: cases, crashes (a status of
# 128 or more: a signal), sanitizer reports, runs that exited 0 with damage (a stream that does
# not decode strictly or lacks frames, a mistyped value taken), earlier streams and other files
# of the folder changed by a run that failed, scratch files left.
#
#   bash scripts/sweep.sh memory [BINDIR]  limits of ulimit -v x sources (sizes, kinds) x coding
#                                          threads x modes; the normal build (build/bin), since
#                                          the sanitizers reserve more address space than the
#                                          limits allow
#   bash scripts/sweep.sh values [BINDIR]  mistyped numbers x switches x settings keys, switches
#                                          repeated without a value, -ini and -log of the wrong
#                                          files, NUL bytes; best with the sanitizer build
#                                          (build-asan/bin)
#   bash scripts/sweep.sh alloc [BINDIR]   every allocation from the n-th on failing (the allocator
#                                          of the tests, libfailalloc.so, preloaded; n counted from
#                                          main) over whole two-pass runs of a .y4m, a D2V project
#                                          and a video behind FFVideoSource at 1 and 8 coding
#                                          threads, n spread evenly over each run; the normal
#                                          build (build/bin); a crash is placed by gdb when it is
#                                          installed (the innermost frame outside the C and C++
#                                          runtimes: our code or an outside library)
#   bash scripts/sweep.sh files [BINDIR]   the files of a run (the test sweep.hostile, with
#                                          OSTREL_SWEEP=1): links, pipes, folders, the user's and
#                                          other users' files at every name a run writes, in
#                                          shared folders of every mode, temporary files changed
#                                          during the run, closed standard descriptors, the
#                                          statistics file altered; best as root (other users'
#                                          files) and with the sanitizer build (build-asan/bin)
#
# LIMITS="100000 150000 ..." and THREADS="1 2 8" narrow the memory sweep; POINTS (a run's points,
# 800 by default), THREADS, SOURCES="y4m d2v ffms" and JOBS (runs side by side, 4) the alloc
# sweep.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
part=${1:-}
case "$part" in
  memory|alloc) bin=${2:-$top/build/bin} ;;
  values|files) bin=${2:-$top/build-asan/bin} ;;
  *) echo "sweep.sh: memory, alloc, values or files, then the folder of the programs" >&2; exit 2 ;;
esac
[ -x "$bin/ostrel" ] || { echo "sweep.sh: no $bin/ostrel (build first)" >&2; exit 2; }
if [ "$part" = files ]; then
  # The sweep of the files prints its own figures and fails on a fault.
  OSTREL_SWEEP=1 ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    exec "$bin/test_safety" --gtest_filter=sweep.hostile
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-sweep.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'an earlier stream of hours of work\n' > "$work/earlier"
export OSTREL_TIMESCALE=0 OSTREL_HEADLESS=1 ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

cases=0 crashes=0 reports=0 damaged=0 changed=0 scratch=0 unnamed=0
fault() { echo "  FAULT $*"; }

# A fresh program folder with the programs, an earlier stream and a file the run has no business
# with; the media files of the sweep are linked in.
newfolder() {
  local d
  d=$(mktemp -d "$work/run.XXXXXX")
  cp -r "$bin/ostrel" "$bin"/*.dll "$bin/DGDecode" "$d/" 2>/dev/null
  cp "$work/earlier" "$d/out.m2v"
  printf 'notes of the user\n' > "$d/notes.txt"
  for f in "$work"/media/*; do [ -e "$f" ] && ln -s "$f" "$d/"; done
  echo "$d"
}

# The checksums of every file of the folder but the run's own.
othersums() { (cd "$1" && find . -type f ! -name 'out.m2v*' ! -name 'run.log' ! -name err ! -name '*.dbs' ! -name '*.ffindex' \
  -exec md5sum {} + | sort); }

# What every run must give: no signal, no sanitizer report, no scratch file left, nothing else
# of the folder changed; on failure the earlier stream as it was; on success a stream that
# decodes strictly with the frames asked for ($frames, "" when not known).
check() {
  local d=$1 rc=$2 what=$3 frames=${4:-} before=$5
  cases=$((cases + 1))
  if [ "$rc" -ge 128 ]; then crashes=$((crashes + 1)); fault "$what: status $rc"; fi
  if grep -qE 'AddressSanitizer|LeakSanitizer|runtime error:|ThreadSanitizer' "$d/err"; then
    reports=$((reports + 1)); fault "$what: sanitizer report"; grep -m3 -E 'Sanitizer|runtime error' "$d/err"
  fi
  # (A file that begins with the scratch file's header; a log may be named like one.)
  if grep -lqs 'Ostrel statistics scratch file' "$d"/*.dbs; then scratch=$((scratch + 1)); fault "$what: scratch file left"; fi
  if [ "$(othersums "$d")" != "$before" ]; then changed=$((changed + 1)); fault "$what: another file changed"; fi
  if [[ "$rc" =~ ^(0|5|6)$ ]]; then
    local why
    why=$(ffmpeg -nostdin -v error -xerror -err_detect explode -i "$d/out.m2v" -f null - 2>&1) || why="${why:-ffmpeg failed}"
    if [ -n "$why" ]; then damaged=$((damaged + 1)); fault "$what: exit $rc, the stream does not decode: $why"; fi
    if [ -n "$frames" ]; then
      local got
      got=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$d/out.m2v" 2>/dev/null)
      if [ "$got" != "$frames" ]; then damaged=$((damaged + 1)); fault "$what: exit $rc with $got of $frames frames"; fi
    fi
  fi
  # A run that failed or was stopped leaves the earlier stream (a run that ended, damaged or
  # over its declared limits, puts its stream in place).
  if [[ "$rc" =~ ^(1|2|3|7)$ ]] && ! cmp -s "$d/out.m2v" "$work/earlier"; then
    changed=$((changed + 1)); fault "$what: status $rc, the earlier stream changed"
  fi
}

memory() {
  mkdir -p "$work/media"
  local m=$work/media
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 10 -c:v mpeg2video -b:v 6M "$m/pal.m2v"
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 10 -c:v libx264 "$m/pal.mkv" 2>/dev/null ||
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 10 -c:v mpeg4 "$m/pal.mkv"
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 6 -pix_fmt yuv420p "$m/pal.y4m"
  printf 'D2VProjectFile16\n1\npal.m2v\n\nFrame_Rate=25000 (25/1)\n' > "$m/pal.d2v"
  local -A sources=(
    [cif]='TestPattern(length=12, width=352, height=288, fps=25)|12'
    [pal]='TestPattern(length=12, width=720, height=576, fps=25)|12'
    [hd]='TestPattern(length=8, width=1920, height=1080, fps=25)|8'
    [y4m]='Y4MSource("pal.y4m")|6'
    [ffms]='FFVideoSource("pal.mkv")|10'
    [d2v]='|10'
  )
  local -A modes=([two]='-b 4000 -maxbitrate 8000' [cq]='-cq 4' [cqmax]='-cq_maxbitrate 4 -maxbitrate 8000')
  local limits=${LIMITS:-$(seq 100000 50000 800000)} threads=${THREADS:-1 2 8}
  for name in "${!sources[@]}"; do
    local script=${sources[$name]%|*} frames=${sources[$name]#*|}
    for mode in "${!modes[@]}"; do
      for t in $threads; do
        for limit in $limits; do
          local d in=clip.avs what="$name $mode, $t threads, ulimit -v $limit"
          d=$(newfolder)
          if [ "$name" = d2v ]; then in=pal.d2v; else echo "$script" > "$d/clip.avs"; fi
          local before switches
          before=$(othersums "$d")
          read -r -a switches <<< "${modes[$mode]}"
          (cd "$d" && ulimit -v "$limit" && OSTREL_THREADS=$t exec ./ostrel -i "$in" -o out.m2v "${switches[@]}" \
            -log run.log > /dev/null 2> err)
          local rc=$?
          echo "$what: $rc $(grep -m1 -E 'ERROR|terminate' "$d/err")"
          # A failed run names what failed; a shortage is said as one.
          if [[ "$rc" =~ ^(1|2|5|7)$ ]] &&
             ! grep -qE "can't allocate memory|not enough memory|can't start (a|the) thread|failed to map segment|[Cc]ould not allocate" "$d/err"; then
            unnamed=$((unnamed + 1)); fault "$what: status $rc without a line on memory: $(grep -m1 ERROR "$d/err")"
          fi
          check "$d" "$rc" "$what" "$frames" "$before"
          [ -n "${KEEP:-}" ] && cp "$d/err" "$work/../sweep-err.$name.$mode.$t.$limit"
          rm -rf "$d"
        done
      done
    done
  done
}

# One run of the alloc sweep, in a folder of its own: source, coding threads, the first
# allocation that fails. Prints "source threads n status verdict [where]": ok (exit 0 with the
# whole run's stream, or an error that names memory with the earlier stream kept, or the new one
# whole in its place and said), crash, outside (an outside library ended the process with its
# own line), unnamed (a failure that does not say memory), changed (the earlier stream changed
# without a word), left (a scratch or temporary file stays), damaged (exit 0 with another
# stream).
allocone() {
  local src=$1 t=$2 n=$3 d
  d=$(newfolder)
  # (The shell's own word on a signal is left out: the status says it.)
  (cd "$d" && OSTREL_THREADS=$t OSTREL_FAILALLOC=$n LD_PRELOAD="$bin/libfailalloc.so" \
    timeout 600 ./ostrel -i "$src" -o out.m2v -b 3000 -maxbitrate 6000 -log run.log > /dev/null 2> err) 2> /dev/null
  local rc=$? verdict=ok where=""
  local reference=$work/reference.$src.$t
  if [ "$rc" -ge 128 ]; then
    verdict=crash
    if command -v gdb > /dev/null; then
      # Placed under gdb (a crash that depends on the threads' timing may take a few tries).
      local k out
      where="not again under gdb"
      for k in 1 2 3 4 5 6; do
        cp "$work/earlier" "$d/out.m2v"
        out=$(cd "$d" && OSTREL_THREADS=$t timeout 600 gdb -q -batch \
          -ex "set exec-wrapper env OSTREL_FAILALLOC=$n LD_PRELOAD=$bin/libfailalloc.so" -ex run -ex "bt 40" -ex "bt -30" \
          --args ./ostrel -i "$src" -o out.m2v -b 3000 -maxbitrate 6000 -log run.log 2>&1)
        grep -q "received signal" <<< "$out" || continue
        where=$(grep -E '^#[0-9]+' <<< "$out" |
          grep -vE 'libc\.so|libstdc\+\+|libgcc_s|ld-linux|/nptl/|/stdlib/|/libio/|/elf/|/dlfcn/|sysdeps|failalloc|/usr/include/' |
          head -1 | sed -E 's/.* (in|from|at) //; s/:[0-9]+$//')
        grep -qE '_dl_init|dl_open_worker' <<< "$out" && where="$where, in its initialiser while it loads"
        break
      done
    fi
  elif [ "$rc" -eq 0 ]; then
    cmp -s "$d/out.m2v" "$reference" || verdict=damaged
  elif ! grep -q '^ostrel: ' "$d/err"; then
    # An outside library ended the process with a line of its own (the initialisers of libnuma
    # and libgomp call exit(1) when they find no memory).
    verdict=outside
    where=$(grep -m1 . "$d/err")
  elif ! grep -qE "not enough memory|can't allocate memory|can't start" "$d/err"; then
    verdict=unnamed
    where=$(grep -m1 ERROR "$d/err")
  elif ! cmp -s "$d/out.m2v" "$work/earlier" &&
       ! { grep -q "is complete and in its place" "$d/err" && cmp -s "$d/out.m2v" "$reference"; }; then
    verdict=changed
  fi
  if [ "$verdict" = ok ] && { grep -lqs 'Ostrel statistics scratch file' "$d"/*.dbs || [ -e "$d/out.m2v.partial" ]; }; then
    verdict=left
  fi
  echo "$src $t $n $rc $verdict${where:+ [$where]}"
  rm -rf "$d"
}

alloc() {
  [ -f "$bin/libfailalloc.so" ] || { echo "sweep.sh: no $bin/libfailalloc.so (build the tests)" >&2; exit 2; }
  mkdir -p "$work/media"
  local m=$work/media
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 60 -pix_fmt yuv420p "$m/clip.y4m"
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 60 -c:v mpeg2video -g 12 -b:v 2M \
    "$m/title.m2v"
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 60 -c:v libx264 "$m/clip.mp4" 2>/dev/null ||
    ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 60 -c:v mpeg4 "$m/clip.mp4"
  printf 'Y4MSource("clip.y4m")\n' > "$m/y4m.avs"
  printf 'DGIndexProjectFile16\n1\ntitle.m2v\n\nFrame_Rate=25000 (25/1)\n' > "$m/movie.d2v"
  printf 'FFVideoSource("clip.mp4")\n' > "$m/ffms.avs"
  # (The index FFMS2 keeps beside the video, made once: every run then finds it.)
  local d
  d=$(newfolder)
  (cd "$d" && ./ostrel -i ffms.avs -o out.m2v -cq 4 > /dev/null 2>&1)
  [ -f "$d/clip.mp4.ffindex" ] && cp "$d/clip.mp4.ffindex" "$m/"
  rm -rf "$d"
  export -f newfolder allocone
  export bin work
  local -A inputs=([y4m]=y4m.avs [d2v]=movie.d2v [ffms]=ffms.avs)
  local results=$work/results
  : > "$results"
  for name in ${SOURCES:-y4m d2v ffms}; do
    local src=${inputs[$name]}
    for t in ${THREADS:-1 8}; do
      # The whole run: its stream, and how many allocations it makes.
      d=$(newfolder)
      (cd "$d" && OSTREL_THREADS=$t OSTREL_ALLOCCOUNT=count LD_PRELOAD="$bin/libfailalloc.so" \
        ./ostrel -i "$src" -o out.m2v -b 3000 -maxbitrate 6000 -log run.log > /dev/null 2>&1)
      local total
      total=$(cat "$d/count" 2>/dev/null || echo 0)
      cp "$d/out.m2v" "$work/reference.$src.$t"
      rm -rf "$d"
      [ "$total" -gt 0 ] || { echo "sweep.sh: $src at $t threads made no stream without a failure" >&2; exit 2; }
      local step=$(( (total + ${POINTS:-800} - 1) / ${POINTS:-800} ))
      echo "$name, $t threads: $total allocations in the whole run, a point every $step"
      seq 1 "$step" "$total" | xargs -P "${JOBS:-4}" -I{} bash -c 'allocone "$@"' _ "$src" "$t" {} >> "$results"
    done
  done
  # The figures, by source and count of threads; every run that went wrong.
  awk '{k = $1 " at " $2 " threads"; runs[k]++
        if ($5 == "crash") crash[k]++; else if ($5 == "outside") outside[k]++; else if ($5 != "ok") bad[k]++}
       END {for (k in runs) printf "%s: %d points, %d crashes, %d ended by an outside library, %d other faults\n",
                                   k, runs[k], crash[k] + 0, outside[k] + 0, bad[k] + 0}' "$results" | sort
  grep -v ' ok$' "$results" | sort -k1,1 -k2,2n -k3,3n | sed 's/^/  /'
  cases=$(wc -l < "$results")
  crashes=$(grep -c ' crash' "$results")
  unnamed=$(grep -c ' unnamed' "$results")
  changed=$(grep -c ' changed' "$results")
  scratch=$(grep -c ' left' "$results")
  damaged=$(grep -c ' damaged' "$results")
  echo "crashes and ends by an outside library, by place:"
  grep -E ' (crash|outside)' "$results" | sed -E 's/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ //' | sort | uniq -c | sort -rn |
    sed 's/^/  /'
}

# One run of the values sweep: the arguments, the settings file mis.ini ("" none), whether it
# must be refused at start-up (1), may run (0) or either (x), and the text its second line names.
valuerun() {
  local what=$1 ini=$2 want=$3 names=$4
  shift 4
  local d
  d=$(newfolder)
  printf 'BlankClip(length=8, width=352, height=288, fps=25)\n' > "$d/a.avs"
  local args=("$@")
  if [ -n "$ini" ]; then printf '%b' "$ini" > "$d/mis.ini"; args+=(-ini mis.ini); fi
  local before
  before=$(othersums "$d")
  (cd "$d" && exec ./ostrel -i a.avs -o out.m2v -aspectratio 4:3 "${args[@]}" > /dev/null 2> err)
  local rc=$?
  if [ "$want" = 1 ] && [ "$rc" -eq 0 ]; then damaged=$((damaged + 1)); fault "$what: taken (exit 0)"; fi
  if [ "$want" = 1 ] && [ "$rc" -ne 0 ] && [ -n "$names" ] && ! grep -qF -- "$names" "$d/err"; then
    unnamed=$((unnamed + 1)); fault "$what: status $rc without naming $names: $(head -2 "$d/err" | tr '\n' '|')"
  fi
  check "$d" "$rc" "$what" "" "$before"
  rm -rf "$d"
}

values() {
  mkdir -p "$work/media"
  # Numbers as they are mistyped; those with a comma between two digits must be refused.
  local forms=('2,9' '1,5' '2000,9' '0,5' '5,5' '-1,5' '2,9,1' '12,2' '2,' ',2' '2 ,9' '' ' ' '0x10' '1e40' 'nan'
               '-0' '99999999999' '2.9.1' $'\xd9\xa2' $'2\t9' '+4' '4.' '.5' '1e1,5')
  local numeric=(-b -maxbitrate -bias -dc_prec -cq -cq_maxbitrate -cq_pfactor -cq_bfactor)
  for sw in "${numeric[@]}" -frames -gop; do
    for f in "${forms[@]}"; do
      local want=x base=(-cq 4)
      [[ "$f" =~ [0-9],[0-9] ]] && want=1
      case "$sw" in
        -b|-bias) base=(-maxbitrate 8000 -b 3000) ;;
        -maxbitrate) base=(-b 3000) ;;
        -cq_maxbitrate) base=(-maxbitrate 8000) ;;
      esac
      case "$sw" in
        -frames) valuerun "-frames 0 \"$f\"" "" "$want" "-frames" "${base[@]}" -frames 0 "$f"
                 valuerun "-frames \"$f\" 5" "" "$want" "-frames" "${base[@]}" -frames "$f" 5 ;;
        -gop) valuerun "-gop \"$f\" 2" "" "$want" "-gop" "${base[@]}" -gop "$f" 2
              valuerun "-gop 12 \"$f\"" "" "$want" "-gop" "${base[@]}" -gop 12 "$f" ;;
        *) valuerun "$sw \"$f\"" "" "$want" "$sw" "${base[@]}" "$sw" "$f" ;;
      esac
    done
  done
  # Every value switch given again at the end of the line without its value.
  local -A again=([-i]='a.avs' [-o]='o2.m2v' [-b]='3000' [-maxbitrate]='8000' [-aspectratio]='4:3' [-gop]='12 2'
                  [-profile]='fast' [-ini]='none.ini' [-log]='run.log' [-matrix]='kj' [-bias]='5' [-dc_prec]='9'
                  [-frames]='0 5' [-chapter]='ch.txt' [-cq]='4' [-cq_maxbitrate]='4' [-cq_pfactor]='1.5'
                  [-cq_bfactor]='1.5')
  for sw in "${!again[@]}"; do
    # shellcheck disable=SC2206
    local v=(${again[$sw]})
    valuerun "$sw ${again[$sw]} ... $sw" "" 1 "$sw" -cq 4 -maxbitrate 8000 "$sw" "${v[@]}" -cq 4 "$sw"
  done
  # The same numbers in a settings file.
  local keys=('*BITRATE' '*MAXBITRATE' '*BIAS' '*DC_PREC' '*CQ' '*CQ_MAXBITRATE' '*CQ_PFACTOR' '*CQ_BFACTOR' '*WAIT'
              '*LUMGAIN' '*VBVSIZE' '*AUTOGOP' '*FRAMES 0' '*GOP 12' '*TIMECODE 0 0 0' '*MASK_SHIFT 0 0'
              '*MASK_VALUE 16 128' '*CHAPTER 1\n' '*ZONE 1\n0')
  for k in "${keys[@]}"; do
    for f in "${forms[@]}"; do
      local want=x
      # (*AUTOGOP skips a line it cannot read, by the settings file's rules.)
      [[ "$f" =~ [0-9],[0-9] ]] && [ "$k" != '*AUTOGOP' ] && want=1
      local key=${k%%[ \\]*}
      valuerun "$k \"$f\" in KJ.ini" "*CQ 4\n*MAXBITRATE 8000\n$k $f\n" "$want" "$key" -maxbitrate 8000
    done
  done
  # Files that are no settings file, logs on the run's scratch files, NUL bytes.
  printf 'TestPattern(length=8, width=352, height=288)\n' > "$work/media/s.avs"
  head -c 5000 "$bin/ostrel" > "$work/media/bin.dat"
  : > "$work/media/empty.ini"
  for f in s.avs bin.dat empty.ini a.avs; do valuerun "-ini $f" "" x "" -cq 4 -ini "$f"; done
  valuerun "-ini of the program" "" 1 "no text file" -cq 4 -ini ostrel
  for k in 1 2 8; do valuerun "-log KJ0$k.dbs" "" x "" -b 3000 -maxbitrate 8000 -log "KJ0$k.dbs"; done
  valuerun "-log KJ01.dbs, two passes" "" 1 "scratch file" -b 3000 -maxbitrate 8000 -log KJ01.dbs
  for p in INFILE OUTFILE LOGFILE; do valuerun "*$p with a NUL" "*CQ 4\n*$p a.avs\0x\n" 1 "NUL" ; done
  printf 'BlankClip(length=8, width=352, height=288, fps=25) # \0\n' > "$work/media/nul.avs"
  valuerun "a script with a NUL" "" 1 "NUL" -cq 4 -i nul.avs
}

"$part"
echo "$part sweep: $cases cases, $crashes crashes, $reports sanitizer reports, $damaged runs exiting 0 with damage" \
  "or a mistyped value taken, $changed earlier streams or other files changed, $scratch scratch files left," \
  "$unnamed failures not named as they should be"
[ $((crashes + reports + damaged + changed + scratch + unnamed)) -eq 0 ]
