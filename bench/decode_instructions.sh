#!/usr/bin/env bash
# Instructions the video decoder executes, counted by valgrind's callgrind:
# `kestrel decode --threads 1` of the first megabytes of the 480i and the
# 1080i bench streams, against an earlier build's kestrel when one is given.
# On a shared machine wall times move by more than a change to the kernels
# or the macroblock layer does; the counts do not move at all, so they tell
# such a change apart (with the timed benches for what they cost in time).
#   bench/decode_instructions.sh [BUILD_DIR] [EARLIER_KESTREL]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
old=${2:-}
work=bench/work
mkdir -p "$work"
bench/make_dvd_vob.sh "$work/dvd40.vob"
bench/make_1080i.sh "$work/hd1080i.m2v"
# Whole pictures are not needed: the decoder stops at the cut.
head -c 6000000 "$work/dvd40.vob.m2v" >"$work/dvd6mb.m2v"
head -c 8000000 "$work/hd1080i.m2v" >"$work/hd8mb.m2v"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Instructions of one decode (valgrind's "Collected" count).
count() {  # $1: kestrel, $2: input
  valgrind --tool=callgrind --callgrind-out-file="$out" "$1" decode --threads 1 -o /dev/null "$2" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

echo "kestrel decode --threads 1, instructions (valgrind callgrind)"
for input in dvd6mb.m2v:"480i, first 6 MB" hd8mb.m2v:"1080i, first 8 MB"; do
  f=$work/${input%%:*}
  new=$(count "$build/kestrel" "$f")
  if [ -n "$old" ]; then
    was=$(count "$old" "$f")
    printf '  %-18s %14d   earlier build %14d   new/earlier %s\n' "${input#*:}" "$new" "$was" \
      "$(echo "scale=3; $new / $was" | bc -l | sed 's/^\./0./')"
  else
    printf '  %-18s %14d\n' "${input#*:}" "$new"
  fi
done
