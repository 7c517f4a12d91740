#!/usr/bin/env bash
# Times the Save Project job (kestrel project) on a 40-second DVD-like VOB
# against ffprobe listing the video packets (demultiplexing only) and against
# reading the file, all in this run, from the page cache.
#   bench/project_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=bench/work
mkdir -p "$work"
vob=$work/dvd40.vob
if [ ! -f "$vob" ]; then
  if [ -x bench/make_dvd_vob.sh ]; then
    bench/make_dvd_vob.sh "$vob"
  else
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x480:rate=30000/1001" -f lavfi -i "sine=f=440:sample_rate=48000" \
      -t 40 -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -flags +ilme+ildct -top 1 -g 15 -bf 2 \
      -c:a ac3 -b:a 448k -f dvd "$vob"
  fi
fi
kestrel=$build/kestrel
size=$(stat -c %s "$vob")
cat "$vob" >/dev/null  # into the page cache

best() {  # best of 5 wall-clock seconds of a command
  local b=999999 t0 t1 t
  for _ in 1 2 3 4 5; do
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l); if (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  echo "$b"
}

t_read=$(best cat "$vob")
t_probe=$(best ffprobe -v error -show_packets -select_streams v "$vob")
t_kestrel=$(best "$kestrel" project -o "$work/bench" "$vob")
# Process start and stream set-up, measured on the first 64 KB of the same stream.
head -c 65536 "$vob" > "$work/head.vob"
t_start=$(best "$kestrel" project -o "$work/bench-head" "$work/head.vob")

mb=$(echo "$size / 1048576" | bc -l)
printf "input: %s, %.1f MB\n" "$vob" "$mb"
printf "%-44s %8.3f s\n" "read the file (cat)" "$t_read"
printf "%-44s %8.3f s\n" "ffprobe -show_packets -select_streams v" "$t_probe"
printf "%-44s %8.3f s\n" "kestrel project (whole job, process start)" "$t_kestrel"
printf "%-44s %8.3f s\n" "kestrel project on 64 KB (start-up)" "$t_start"
printf "kestrel / ffprobe: %.3f (goal <= 0.5)\n" "$(echo "$t_kestrel / $t_probe" | bc -l)"
rate=$(echo "$size / ($t_kestrel - $t_start) / 1000000000" | bc -l)
printf "in-process indexing rate: %.2f GB/s (goal >= 1)\n" "$rate"
