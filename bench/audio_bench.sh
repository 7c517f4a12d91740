#!/usr/bin/env bash
# libkestrel's audio on the 40-second DVD VOB (bench/make_dvd_vob.sh, AC-3
# 448k 5.1 decoded to stereo), best of ITERATIONS rounds:
#   - the first kestrel_get_audio_info of track 1 (the extraction run)
#     against kestrel project --set Track_Number=0, which writes the same WAV;
#   - one frame's samples (1602 at 29.97 fps) at random positions, against
#     a linear pass of the same slices through the track, as 16-bit and as
#     float samples.
#   bench/audio_bench.sh [BUILD_DIR] [ITERATIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib_common.sh
src=$(pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
work=$src/bench/work
mkdir -p "$work"
vob=$work/dvd40.vob
bench/make_dvd_vob.sh "$vob"
k=$build/kestrel
# In the work folder: the audio files go beside the project.
best_project=$(cd "$work" && best_seconds "$runs" "$k" project --set Track_Number=0 -o audio40 "$vob")
kpf=$work/audio40.kpf

cat >"$work/audio_bench.c" <<'C'
#include <kestrel/kestrel.h>
#include <stdio.h>
#include <stdlib.h>
#include "bench_clock.h"
/* Best of `runs`: first audio call (ms), random and linear one-frame slices
   (us), random slices as floats (us). */
int main(int argc, char **argv) {
  const int runs = atoi(argv[2]), count = 2000, slice = 1602;
  double first = 1e9, random = 1e9, linear = 1e9, random_float = 1e9;
  int64_t samples = 0;
  static int16_t buf[1602 * 2];
  static float floats[1602 * 2];
  for (int r = 0; r < runs; ++r) {
    kestrel_source *s;
    if (kestrel_open2(&s, argv[1], NULL) != 0) return 1;
    kestrel_audio_info i = {.size = sizeof i};
    double t0 = now();
    if (kestrel_get_audio_info(s, 0, &i) != 0) return 1;
    first = min(first, now() - t0);
    samples = i.sample_count;
    srand(19 + r);
    t0 = now();
    for (int j = 0; j < count; ++j)
      if (kestrel_get_audio(s, 0, ((int64_t)rand() * RAND_MAX + rand()) % samples, slice, buf) != 0) return 1;
    random = min(random, (now() - t0) / count);
    t0 = now();
    int n = 0;
    for (int64_t at = 0; at < samples; at += slice, ++n)
      if (kestrel_get_audio(s, 0, at, slice, buf) != 0) return 1;
    linear = min(linear, (now() - t0) / n);
    t0 = now();
    for (int j = 0; j < count; ++j)
      if (kestrel_get_audio_float(s, 0, ((int64_t)rand() * RAND_MAX + rand()) % samples, slice, floats) != 0) return 1;
    random_float = min(random_float, (now() - t0) / count);
    kestrel_close(s);
  }
  printf("%.3f %.3f %.3f %lld %.3f\n", first * 1000, random * 1e6, linear * 1e6, (long long)samples,
         random_float * 1e6);
  return 0;
}
C
build_probe "$src" "$build" "$work" audio_bench
read -r first random linear samples random_float < <("$work/audio_bench" "$kpf" "$runs")
echo "input: $vob, track 1, $samples samples, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-52s %9.3f ms\n' "kestrel project --set Track_Number=0 of the VOB" "$(echo "$best_project * 1000" | bc -l)"
printf '%-52s %9.3f ms   %sx kestrel project\n' "first kestrel_get_audio_info (the extraction)" "$first" \
  "$(echo "scale=3; $first / ($best_project * 1000)" | bc -l)"
printf '%-52s %9.3f us   %sx linear\n' "one frame's samples (1602) at random positions" "$random" \
  "$(echo "scale=2; $random / $linear" | bc -l)"
printf '%-52s %9.3f us\n' "one frame's samples (1602), linear pass" "$linear"
printf '%-52s %9.3f us   %sx 16-bit\n' "one frame's samples (1602) as floats, random" "$random_float" \
  "$(echo "scale=2; $random_float / $random" | bc -l)"
