#!/usr/bin/env bash
# libkestrel through its C interface on the 40-second DVD VOB
# (bench/make_dvd_vob.sh), best of ITERATIONS rounds:
#   - kestrel_open2 of its project against kestrel project of the VOB
#     (opening reads the project and its first and last GOP's headers), and
#     kestrel_index of the VOB against kestrel project (goal: no slower),
#     and kestrel_index2 writing the project file as kestrel project does;
#   - kestrel project of this build against EARLIER_BUILD's, when given
#     (the command runs the library's indexing call: goal no slower);
#   - a random frame against a frame of a linear pass, on the caller's thread
#     and with slice threads (goal: a random frame at most half a GOP's linear
#     cost, i.e. random / linear <= 7.5 for GOPs of 15);
#   - a random frame's properties alone (read from the pictures' headers);
#   - the Python module's linear pass against the C one (the per-frame cost
#     of ctypes and numpy), when a python3 with numpy is there.
#   bench/lib_bench.sh [BUILD_DIR] [ITERATIONS] [EARLIER_BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib_common.sh
src=$(pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
earlier=${3:-}
work=bench/work
mkdir -p "$work"
vob=$work/dvd40.vob
bench/make_dvd_vob.sh "$vob"
k=$build/kestrel
best_project=$(best_seconds "$runs" "$k" project --set Picture_Size=0,0,0,0,0,0 -o "$work/lib40" "$vob")
if [ -n "$earlier" ]; then
  best_earlier=$(best_seconds "$runs" "$earlier/kestrel" project --set Picture_Size=0,0,0,0,0,0 -o "$work/lib40-earlier" "$vob")
  # Taken again after the earlier build's, so neither has the machine to itself first.
  again=$(best_seconds "$runs" "$k" project --set Picture_Size=0,0,0,0,0,0 -o "$work/lib40" "$vob")
  best_project=$(echo "if ($again < $best_project) $again else $best_project" | bc -l)
fi
kpf=$work/lib40.kpf

cat >"$work/lib_bench.c" <<'C'
#include <kestrel/kestrel.h>
#include <stdio.h>
#include <stdlib.h>
#include "bench_clock.h"
/* Best of `runs`: open (ms), linear and random ms a frame, props of random
   frames alone (ms), kestrel_index of the input argv[5] (ms), and
   kestrel_index2 of it writing the project file argv[6] (ms). */
int main(int argc, char **argv) {
  const int threads = atoi(argv[2]), count = atoi(argv[3]), runs = atoi(argv[4]);
  double open = 1e9, linear = 1e9, random = 1e9, props = 1e9, index = 1e9, index2 = 1e9;
  const char *inputs[1] = {argv[5]};
  int64_t frames = 0;
  for (int r = 0; r < runs; ++r) {
    kestrel_settings k;
    kestrel_default_settings(&k);
    k.threads = threads;
    kestrel_source *s;
    double t0 = now();
    if (kestrel_open2(&s, argv[1], &k) != 0) return 1;
    open = min(open, now() - t0);
    const kestrel_info *i = kestrel_get_info(s);
    frames = i->frame_count;
    size_t y = (size_t)i->width * i->height, c = (size_t)((i->width + 1) / 2) * i->height;
    unsigned char *buf = malloc(y + 2 * c);
    uint8_t *pl[3] = {buf, buf + y, buf + y + c};
    ptrdiff_t st[3] = {i->width, (i->width + 1) / 2, (i->width + 1) / 2};
    t0 = now();
    for (int64_t n = 0; n < frames; ++n) kestrel_get_frame(s, n, pl, st);
    linear = min(linear, (now() - t0) / (double)frames);
    srand(7 + r);
    t0 = now();
    for (int j = 0; j < count; ++j) kestrel_get_frame(s, rand() % frames, pl, st);
    random = min(random, (now() - t0) / count);
    kestrel_close(s);
    free(buf);
    /* A fresh source: the properties read each GOP's headers the first time. */
    if (kestrel_open2(&s, argv[1], &k) != 0) return 1;
    kestrel_frame_props p = {.size = sizeof p};
    t0 = now();
    for (int j = 0; j < count; ++j) kestrel_get_frame_props(s, rand() % frames, &p);
    props = min(props, (now() - t0) / count);
    kestrel_close(s);
    t0 = now();
    if (kestrel_index(&s, inputs, 1, &k, NULL, NULL) != 0) return 1;
    index = min(index, now() - t0);
    kestrel_close(s);
    kestrel_index_options o;
    kestrel_default_index_options(&o);
    o.project_path = argv[6];
    t0 = now();
    if (kestrel_index2(&s, inputs, 1, &k, &o) != 0) return 1;
    index2 = min(index2, now() - t0);
    kestrel_close(s);
  }
  printf("%.3f %.4f %.4f %.4f %lld %.3f %.3f\n", open * 1000, linear * 1000, random * 1000, props * 1000,
         (long long)frames, index * 1000, index2 * 1000);
  return 0;
}
C
build_probe "$src" "$build" "$work" lib_bench
read -r open1 linear1 random1 props1 frames index1 index2 < <("$work/lib_bench" "$kpf" 1 100 "$runs" "$vob" "$work/lib40-index2.kpf")
read -r open0 linear0 random0 props0 _ _ _ < <("$work/lib_bench" "$kpf" 0 100 "$runs" "$vob" "$work/lib40-index2.kpf")
gop=15
echo "input: $vob, $frames frames 720x480, GOPs of $gop, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-52s %9.3f ms\n' "kestrel project of the VOB" "$(echo "$best_project * 1000" | bc -l)"
printf '%-52s %9.3f ms   %sx kestrel project\n' "kestrel_open2 of its project (threads 1)" "$open1" \
  "$(echo "scale=3; $open1 / ($best_project * 1000)" | bc -l)"
printf '%-52s %9.3f ms   %sx kestrel project (goal <= 1)\n' "kestrel_index of the VOB (and its source)" "$index1" \
  "$(echo "scale=3; $index1 / ($best_project * 1000)" | bc -l)"
printf '%-52s %9.3f ms   %sx kestrel project (goal <= 1)\n' "kestrel_index2 writing the project file" "$index2" \
  "$(echo "scale=3; $index2 / ($best_project * 1000)" | bc -l)"
if [ -n "$earlier" ]; then
  printf '%-52s %9.3f ms   %sx this build (goal >= 1)\n' "kestrel project of $earlier" \
    "$(echo "$best_earlier * 1000" | bc -l)" "$(echo "scale=3; $best_earlier / $best_project" | bc -l)"
fi
for t in 1 0; do
  eval "linear=\$linear$t random=\$random$t props=\$props$t"
  label="threads $t"
  [ "$t" = 0 ] && label="threads 0 (as useful)"
  printf '%-52s %9.4f ms a frame\n' "linear pass, $label" "$linear"
  printf '%-52s %9.4f ms a frame   %sx linear (goal <= %s: half a GOP)\n' "random frames (100), $label" "$random" \
    "$(echo "scale=2; $random / $linear" | bc -l)" "$(echo "scale=1; $gop / 2" | bc -l)"
  printf '%-52s %9.4f ms a frame   %sx a random frame\n' "random frames' properties alone, $label" "$props" \
    "$(echo "scale=2; $props / $random" | bc -l)"
done

py=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import numpy' 2>/dev/null; then py=$candidate; break; fi
done
if [ -n "$py" ]; then
  KESTREL_LIBRARY=$build/libkestrel.so.1 PYTHONPATH=$src/python "$py" - "$kpf" "$runs" "$linear1" <<'PY'
import sys, time, kestrel
path, runs, c_linear = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
best = 1e9
for _ in range(runs):
    clip = kestrel.open(path, threads=1)
    t0 = time.monotonic()
    for frame in clip:
        pass
    best = min(best, (time.monotonic() - t0) / len(clip))
    clip.close()
print("%-52s %9.4f ms a frame   %.2fx the C pass" % ("Python module, linear pass, threads 1", best * 1000, best * 1000 / c_linear))
PY
fi
