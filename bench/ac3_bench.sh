#!/usr/bin/env bash
# AC-3 decoding of a 5.1 448 kbit/s stream of a few minutes, against ffmpeg's
# decoder in the same run, on one core.
#   bench/ac3_bench.sh [BUILD_DIR]     (default: build-bench)
# AC3_BENCH_MINUTES sets the length (default 5).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
minutes=${AC3_BENCH_MINUTES:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON >/dev/null
cmake --build "$build" --target ac3_bench >/dev/null
bench=$(find "$build" -name ac3_bench -type f -perm -u+x | head -n1)

# Film-like 5.1: tones with vibrato, a sweep, noise in the surrounds, a
# low-frequency effect channel.
secs=$((minutes * 60))
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i \
  "aevalsrc=0.3*sin(2*PI*440*t+2*sin(2*PI*3*t))+0.05*(random(0)-0.5)|0.3*sin(2*PI*(200+20*t)*t)|0.25*sin(2*PI*330*t)*sin(2*PI*0.2*t)|0.3*sin(2*PI*50*t)|0.15*(random(1)-0.5)+0.1*sin(2*PI*2500*t)|0.15*(random(2)-0.5)+0.1*sin(2*PI*5000*t):s=48000:c=5.1:d=$secs" \
  -c:a ac3 -b:a 448k "$work/in.ac3"
echo "input: ${minutes} min of 5.1 AC-3 at 448 kbit/s, $(stat -c %s "$work/in.ac3") bytes; one core"

now() { date +%s.%N; }
best_ff=""
for _ in 1 2 3; do
  t0=$(now)
  taskset -c 2 ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i "$work/in.ac3" -f null -
  s=$(echo "$(now) - $t0" | bc -l)
  if [ -z "$best_ff" ] || [ "$(echo "$s < $best_ff" | bc -l)" = 1 ]; then best_ff=$s; fi
done
printf 'ffmpeg -f null: %.3f s, %.1fx real time\n' "$best_ff" "$(echo "$secs / $best_ff" | bc -l)"

printf '%-8s %9s %10s %14s\n' kernel seconds x-realtime "ffmpeg/kestrel"
taskset -c 2 "$bench" "$work/in.ac3" 5 | while read -r k s x _ _; do
  k=${k#kernel=}; s=${s#seconds=}; x=${x#xrt=}
  printf '%-8s %9.3f %10.1f %14.2f\n' "$k" "$s" "$x" "$(echo "$best_ff / $s" | bc -l)"
done
