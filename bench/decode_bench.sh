#!/usr/bin/env bash
# Times the video decoder: single-threaded `kestrel decode --threads 1` of a 40-second
# 720x480 8 Mbit/s interlaced elementary stream against mpeg2dec and ffmpeg
# (one thread) on the same file, all in this run, from the page cache. Every
# decoder writes its pictures nowhere: kestrel to /dev/null, mpeg2dec to its
# null output, ffmpeg to its null muxer. The start-up time of each (the same
# command on an empty input) is shown too: it is part of every figure.
#   bench/decode_bench.sh [BUILD_DIR] [ITERATIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
work=bench/work
mkdir -p "$work"
vob=$work/dvd40.vob
if [ ! -s "$vob.m2v" ]; then
  if [ -x bench/make_dvd_vob.sh ]; then
    bench/make_dvd_vob.sh "$vob"
  else
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x480:rate=60000/1001,noise=alls=14:allf=t+u,interlace=scan=tff" \
      -t 40 -c:v mpeg2video -r 30000/1001 -b:v 8M -maxrate 9M -bufsize 1835k -flags +ilme+ildct -top 1 -g 15 -bf 2 \
      -f mpeg2video "$vob.m2v"
  fi
fi
m2v=$vob.m2v
kestrel=$build/kestrel
cat "$m2v" >/dev/null  # into the page cache

now() { date +%s.%N; }
# Best wall-clock seconds per command over $runs rounds; each round runs every
# command once, so a change in the machine's load reaches all of them alike.
declare -A best
names=()
add() { names+=("$1"); best[$1]=999999; }
run_round() {
  local name t0 t1 t
  for name in "${names[@]}"; do
    t0=$(now); eval "${cmd[$name]}" >/dev/null 2>&1 || true; t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if (( $(echo "$t < ${best[$name]}" | bc -l) )); then best[$name]=$t; fi
  done
}

frames=$("$kestrel" decode -o - "$m2v" 2>/dev/null | wc -c)
frame_bytes=$((720 * 480 * 3 / 2))
frames=$((frames / frame_bytes))
empty=$work/empty.m2v
: >"$empty"

declare -A cmd
q() { printf '%q' "$1"; }
add kestrel; cmd[kestrel]="$(q "$kestrel") decode --threads 1 -o /dev/null $(q "$m2v")"
add kestrel_ref; cmd[kestrel_ref]="$(q "$kestrel") decode --threads 1 --set iDCT_Algorithm=4 -o /dev/null $(q "$m2v")"
have_mpeg2dec=0
if command -v mpeg2dec >/dev/null; then
  have_mpeg2dec=1
  add mpeg2dec; cmd[mpeg2dec]="mpeg2dec -o null $(q "$m2v")"
fi
add ffmpeg; cmd[ffmpeg]="ffmpeg -nostdin -v error -threads 1 -i $(q "$m2v") -f null -"
# Start-up alone: the same commands on an empty input.
add kestrel_start; cmd[kestrel_start]="$(q "$kestrel") decode --threads 1 -o /dev/null $(q "$empty")"
if [ $have_mpeg2dec = 1 ]; then add mpeg2dec_start; cmd[mpeg2dec_start]="mpeg2dec -o null $(q "$empty")"; fi
for _ in $(seq "$runs"); do run_round; done

t_kestrel=${best[kestrel]}
printf 'input: %s, %d pictures, %d bytes; best of %d interleaved runs\n' "$m2v" "$frames" "$(stat -c %s "$m2v")" "$runs"
printf '  kestrel decode (default iDCT)   %7.3f s  %7.1f fps\n' "$t_kestrel" "$(echo "$frames / $t_kestrel" | bc -l)"
printf '  kestrel decode (IEEE-1180 iDCT) %7.3f s  %7.1f fps\n' "${best[kestrel_ref]}" "$(echo "$frames / ${best[kestrel_ref]}" | bc -l)"
if [ $have_mpeg2dec = 1 ]; then
  printf '  mpeg2dec -o null                %7.3f s  kestrel/mpeg2dec %.2f\n' "${best[mpeg2dec]}" "$(echo "$t_kestrel / ${best[mpeg2dec]}" | bc -l)"
fi
printf '  ffmpeg -threads 1 -f null       %7.3f s  kestrel/ffmpeg   %.2f\n' "${best[ffmpeg]}" "$(echo "$t_kestrel / ${best[ffmpeg]}" | bc -l)"
printf '  start-up on an empty input: kestrel %.3f s' "${best[kestrel_start]}"
if [ $have_mpeg2dec = 1 ]; then printf ', mpeg2dec %.3f s' "${best[mpeg2dec_start]}"; fi
printf '\n'
