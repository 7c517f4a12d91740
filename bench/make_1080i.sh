#!/bin/bash
# Makes the HD benchmark input: OUT, a 20-second 1920x1080 29.97 interlaced
# top-field-first MPEG-2 elementary stream at about 20 Mbit/s (GOPs of 15,
# two B-pictures), the picture testsrc2 with temporal noise as in the DVD
# benchmark input.
#
#   bench/make_1080i.sh OUT        (does nothing when OUT exists)
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUT.m2v" >&2
  exit 2
fi
OUT=$1
[ -s "$OUT" ] && exit 0
mkdir -p "$(dirname "$OUT")"
tmp=$OUT.tmp.$$
trap 'rm -f "$tmp"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=s=1920x1080:r=60000/1001,noise=alls=14:allf=t+u,interlace=scan=tff,trim=duration=20" \
  -c:v mpeg2video -r 30000/1001 -flags +ildct+ilme -top 1 -g 15 -bf 2 \
  -b:v 20000k -maxrate 25000k -bufsize 9781k -dc 10 -f mpeg2video "$tmp"
mv "$tmp" "$OUT"
