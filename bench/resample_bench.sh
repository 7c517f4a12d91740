#!/usr/bin/env bash
# 48 -> 44.1 kHz conversion of 10 minutes of 48 kHz stereo at every
# precision, against sox's very high quality rate conversion in the same run.
#   bench/resample_bench.sh [BUILD_DIR]     (default: build-bench)
# RESAMPLE_BENCH_C=1 also times the scalar kernel (slow).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
minutes=${RESAMPLE_BENCH_MINUTES:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON >/dev/null
cmake --build "$build" --target resample_bench >/dev/null
bench=$(find "$build" -name resample_bench -type f -perm -u+x | head -n1)

# Music-like material: two tones over pink noise, different per channel.
sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth "$((minutes * 60))" \
  pinknoise sine 440 sine 3000 remix 1v0.4,2v0.3 1v0.4,3v0.3 gain -n -3 2>/dev/null
audio_s=$((minutes * 60))
echo "input: ${minutes} min of 48 kHz 16-bit stereo; one core"

now() { date +%s.%N; }
t0=$(now)
taskset -c 2 sox "$work/in.wav" -r 44100 "$work/sox.wav" rate -v
sox_s=$(echo "$(now) - $t0" | bc -l)
printf 'sox rate -v: %.3f s, %.1fx real time\n' "$sox_s" "$(echo "$audio_s / $sox_s" | bc -l)"

printf '%-8s %-10s %-7s %9s %10s %14s\n' what precision kernel seconds x-realtime "sox/kestrel"
taskset -c 2 "$bench" "$work/in.wav" "$work" 1 2 3 4 | while read -r what p k s x; do
  p=${p#precision=}; k=${k#kernel=}; s=${s#seconds=}; x=${x#xrt=}
  printf '%-8s %-10s %-7s %9.3f %10.1f %14.2f\n' "$what" "$p" "$k" "$s" "$x" "$(echo "$sox_s / $s" | bc -l)"
done
