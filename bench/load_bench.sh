#!/usr/bin/env bash
# Threads under load: kestrel decode (the 40-second DVD stream, bare and as
# the VOB, and the 20-second 1080i stream), serve and Save AVI (uncompressed
# YUY2) on their default threads against their own --threads 1 and decode
# against ffmpeg's default threads (-threads 0, decoding to its null muxer),
# first on a quiet machine, then with one busy loop per processor beside
# them, as when several jobs run at once. Best wall time of ROUNDS
# interleaved rounds; every ratio compares figures of the same phase.
# Goals: the default threads never slower than one thread, quiet or loaded;
# decode on the default threads at most 0.5x ffmpeg's quiet and no slower
# than ffmpeg loaded.
#   bench/load_bench.sh [BUILD_DIR] [ROUNDS] [BASELINE_KESTREL]
# BASELINE_KESTREL, when given, is timed as well (decode only), as "old".
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
old=${3:-}
work=bench/work
mkdir -p "$work"
vob=$work/dvd40.vob
bench/make_dvd_vob.sh "$vob"
hd=$work/hd1080i.m2v
bench/make_1080i.sh "$hd"
k=$build/kestrel
cat "$vob" "$vob.m2v" "$hd" >/dev/null
"$k" project --set Picture_Size=0,0,0,0,0,0 -o "$work/load40" "$vob" >/dev/null 2>&1
kpf=$work/load40.kpf
out=$work/load_avi
trap 'rm -f "$out".*; [ -z "${hogs:-}" ] || kill $hogs 2>/dev/null || true' EXIT

now() { date +%s.%N; }
declare -A best cmd
names=()
add() { names+=("$1"); cmd[$1]=$2; }
q() { printf '%q' "$1"; }
for input in m2v:"$vob.m2v" vob:"$vob" hd:"$hd"; do
  n=${input%%:*} f=$(q "${input#*:}")
  add "${n}_1" "$(q "$k") decode --threads 1 -o /dev/null $f"
  add "${n}_def" "$(q "$k") decode -o /dev/null $f"
  add "${n}_ff" "ffmpeg -nostdin -v error -threads 0 -an -i $f -f null -"
  if [ -n "$old" ]; then
    add "${n}_old1" "$(q "$old") decode --threads 1 -o /dev/null $f"
    add "${n}_olddef" "$(q "$old") decode -o /dev/null $f"
  fi
done
add serve_1 "$(q "$k") serve --threads 1 -o /dev/null $(q "$kpf")"
add serve_def "$(q "$k") serve -o /dev/null $(q "$kpf")"
add avi_1 "$(q "$k") avi --threads 1 --aspect free -o $(q "$out") $(q "$vob")"
add avi_def "$(q "$k") avi --aspect free -o $(q "$out") $(q "$vob")"

round() {  # $1: phase
  local n t0 t1 t
  for n in "${names[@]}"; do
    t0=$(now); eval "${cmd[$n]}" >/dev/null 2>&1 || echo "  ($n failed)" >&2; t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if (( $(echo "$t < ${best[$1.$n]:-999999}" | bc -l) )); then best[$1.$n]=$t; fi
    rm -f "$out".*
  done
}
r() { echo "scale=2; ${best[$1.$2]} / ${best[$1.$3]}" | bc -l | sed 's/^\./0./'; }

cpus=$(nproc)
# The machine may be shared: its load average around the quiet rounds says
# how quiet they were.
load() { cut -d' ' -f1 /proc/loadavg; }
load_before=$(load)
for _ in $(seq "$runs"); do round quiet; done
load_after=$(load)
hogs=""
for _ in $(seq "$cpus"); do
  bash -c 'while :; do :; done' &
  hogs="$hogs $!"
done
sleep 0.5
for _ in $(seq "$runs"); do round busy; done
kill $hogs
wait $hogs 2>/dev/null || true
hogs=""

echo "$cpus processors (default threads: $cpus), best of $runs rounds; busy: $cpus busy loops beside"
echo "load average (1 min) before the quiet rounds $load_before, after them $load_after"
for phase in quiet busy; do
  echo "$phase:"
  for input in m2v:"40 s 480i elementary" vob:"40 s 480i VOB" hd:"20 s 1080i elementary"; do
    n=${input%%:*}
    printf '  decode %-22s 1 thread %6.3f s  default %6.3f s  ffmpeg %6.3f s   default/1 %s  default/ffmpeg %s\n' \
      "${input#*:}" "${best[$phase.${n}_1]}" "${best[$phase.${n}_def]}" "${best[$phase.${n}_ff]}" \
      "$(r "$phase" "${n}_def" "${n}_1")" "$(r "$phase" "${n}_def" "${n}_ff")"
    if [ -n "$old" ]; then
      printf '  %-29s 1 thread %6.3f s  default %6.3f s                    1 thread new/old %s  default new/old %s\n' \
        "  old build" "${best[$phase.${n}_old1]}" "${best[$phase.${n}_olddef]}" \
        "$(r "$phase" "${n}_1" "${n}_old1")" "$(r "$phase" "${n}_def" "${n}_olddef")"
    fi
  done
  printf '  serve  %-22s 1 thread %6.3f s  default %6.3f s   default/1 %s\n' "the VOB's project" \
    "${best[$phase.serve_1]}" "${best[$phase.serve_def]}" "$(r "$phase" serve_def serve_1)"
  printf '  avi    %-22s 1 thread %6.3f s  default %6.3f s   default/1 %s\n' "the VOB, YUY2" \
    "${best[$phase.avi_1]}" "${best[$phase.avi_def]}" "$(r "$phase" avi_def avi_1)"
done
printf 'quiet: serve 1 thread / decode 1 thread (the VOB) %s\n' "$(r quiet serve_1 vob_1)"
