#!/usr/bin/env bash
# Times the video decoder: single-threaded `kestrel decode` of a 40-second
# 720x480 8 Mbit/s interlaced elementary stream against mpeg2dec and ffmpeg
# (one thread) on the same file, all in this run, from the page cache. Every
# decoder writes its pictures nowhere: kestrel to /dev/null, mpeg2dec to its
# null output, ffmpeg to its null muxer.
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

best() {  # best wall-clock seconds of $runs runs of a command
  local b=999999 t0 t1 t
  for _ in $(seq "$runs"); do
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l); if (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  echo "$b"
}

frames=$("$kestrel" decode -o - "$m2v" 2>/dev/null | wc -c)
frame_bytes=$((720 * 480 * 3 / 2))
frames=$((frames / frame_bytes))
t_kestrel=$(best "$kestrel" decode -o /dev/null "$m2v")
t_kestrel_ref=$(best "$kestrel" decode --set iDCT_Algorithm=4 -o /dev/null "$m2v")
t_mpeg2dec=none
if command -v mpeg2dec >/dev/null; then t_mpeg2dec=$(best mpeg2dec -o null "$m2v"); fi
t_ffmpeg=$(best ffmpeg -nostdin -v error -threads 1 -i "$m2v" -f null -)

printf 'input: %s, %d pictures, %d bytes; best of %d runs\n' "$m2v" "$frames" "$(stat -c %s "$m2v")" "$runs"
printf '  kestrel decode (default iDCT)   %7.3f s  %7.1f fps\n' "$t_kestrel" "$(echo "$frames / $t_kestrel" | bc -l)"
printf '  kestrel decode (IEEE-1180 iDCT) %7.3f s  %7.1f fps\n' "$t_kestrel_ref" "$(echo "$frames / $t_kestrel_ref" | bc -l)"
if [ "$t_mpeg2dec" != none ]; then
  printf '  mpeg2dec -o null                %7.3f s  kestrel/mpeg2dec %.2f\n' "$t_mpeg2dec" "$(echo "$t_kestrel / $t_mpeg2dec" | bc -l)"
fi
printf '  ffmpeg -threads 1 -f null       %7.3f s  kestrel/ffmpeg   %.2f\n' "$t_ffmpeg" "$(echo "$t_kestrel / $t_ffmpeg" | bc -l)"
