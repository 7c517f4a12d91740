#!/usr/bin/env bash
# The index cache of kestrel_index on a two-hour stream: a 50-picture
# elementary stream of short GOPs (tools/make_fixtures.sh's es_tiny_gops.m2v)
# repeated 4320 times, 216000 pictures (two hours at 29.97 fps; its GOPs of a
# few pictures make more GOP lines than a DVD's). Best of ITERATIONS rounds:
#   - kestrel_index without the cache (the indexing run reads it all);
#   - kestrel_index that writes the entry (the run, and the text beside it);
#   - kestrel_index that opens the entry (goal: under 50 ms), and
#     kestrel_open2 of the project file kestrel project writes, for scale;
#   - kestrel serve --info from the inputs through the cache.
#   bench/index_cache_bench.sh [BUILD_DIR] [ITERATIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib_common.sh
src=$(pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
work=bench/work
mkdir -p "$work"
tiny=$build/kestrel-fixtures/es_tiny_gops.m2v
[ -f "$tiny" ] || bash tools/make_fixtures.sh "$build/kestrel-fixtures" >/dev/null
long=$work/two_hours.m2v
if [ ! -f "$long" ] || [ "$(stat -c %s "$long")" != "$(( $(stat -c %s "$tiny") * 4320 ))" ]; then
  for _ in $(seq 4320); do cat "$tiny"; done >"$long"
fi
k=$build/kestrel
"$k" project -o "$work/two_hours" "$(realpath "$long")" >/dev/null 2>&1
echo "stream: $(stat -c %s "$long") bytes, project: $(stat -c %s "$work/two_hours.kpf") bytes"

cat >"$work/index_cache_bench.c" <<'C'
#include <kestrel/kestrel.h>
#include <stdio.h>
#include <stdlib.h>
#include "bench_clock.h"
static long long frames;
/* Seconds of one kestrel_index (cache: 0 none, 1 the folder). */
static double index_once(const char* input, int cache, const char* dir) {
  kestrel_settings s;
  kestrel_default_settings(&s);
  s.threads = 1;
  s.index_cache = cache;
  s.cache_dir = dir;
  kestrel_source* src = NULL;
  const char* inputs[] = {input};
  double t0 = now();
  if (kestrel_index(&src, inputs, 1, &s, NULL, NULL) != KESTREL_OK) exit(1);
  double t = now() - t0;
  frames = kestrel_get_info(src)->frame_count;
  kestrel_close(src);
  return t;
}
int main(int argc, char** argv) {
  const char* input = argv[1], *kpf = argv[2], *dir = argv[3];
  int runs = atoi(argv[4]);
  double fresh = 1e9, write = 1e9, hit = 1e9, open = 1e9;
  char rm[4096];
  snprintf(rm, sizeof rm, "rm -rf '%s'", dir);
  for (int i = 0; i < runs; ++i) {
    fresh = min(fresh, index_once(input, 0, dir));
    if (system(rm) != 0) return 1;
    write = min(write, index_once(input, 1, dir));
    for (int j = 0; j < 5; ++j) hit = min(hit, index_once(input, 1, dir));
    kestrel_source* src = NULL;
    double t0 = now();
    if (kestrel_open2(&src, kpf, NULL) != KESTREL_OK) return 1;
    open = min(open, now() - t0);
    kestrel_close(src);
  }
  printf("frames: %lld\n", frames);
  printf("kestrel_index, no cache:        %8.1f ms\n", fresh * 1e3);
  printf("kestrel_index, entry written:   %8.1f ms (%.2f x no cache)\n", write * 1e3, write / fresh);
  printf("kestrel_index, entry read:      %8.1f ms (%.4f x no cache; goal < 50 ms)\n", hit * 1e3, hit / fresh);
  printf("kestrel_open2 of the project:   %8.1f ms (entry read / open2 %.2f)\n", open * 1e3, hit / open);
  return 0;
}
C
build_probe "$src" "$build" "$work" index_cache_bench
"$work/index_cache_bench" "$(realpath "$long")" "$work/two_hours.kpf" "$(pwd)/$work/index_cache" "$runs"
best=$(best_seconds "$runs" "$k" serve --info --cache-dir "$work/index_cache" "$long")
printf 'kestrel serve --info INPUT, entry read: %8.1f ms (the whole process)\n' "$(echo "$best * 1000" | bc -l)"
