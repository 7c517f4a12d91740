#!/bin/bash
# Makes the benchmark input: OUT, a 40-second DVD-like VOB (720x480 29.97
# interlaced top-field-first MPEG-2 at about 8 Mbit/s, AC-3 5.1 448 kbit/s on
# substream 0x80, 2048-byte packs with nav packs), and OUT.m2v, the same video
# bitstream as a bare elementary stream. One encode feeds both (tee muxer), so
# the two carry identical pictures. The picture is testsrc2 with temporal
# noise, so the encoder has real detail to spend the bitrate on.
#
#   bench/make_dvd_vob.sh OUT        (does nothing when OUT and OUT.m2v exist)
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 OUT.vob" >&2
  exit 2
fi
OUT=$1
if [ -s "$OUT" ] && [ -s "$OUT.m2v" ]; then
  exit 0
fi
mkdir -p "$(dirname "$OUT")"
tmp=$OUT.tmp.$$
trap 'rm -f "$tmp.vob" "$tmp.m2v"' EXIT
SECONDS_LONG=40
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=s=720x480:r=60000/1001,noise=alls=14:allf=t+u,interlace=scan=tff,trim=duration=$SECONDS_LONG" \
  -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*60*t)|0.3*sin(2*PI*770*t)|0.3*sin(2*PI*880*t):c=5.1:s=48000:d=$SECONDS_LONG" \
  -map 0:v -map 1:a \
  -threads 1 -c:v mpeg2video -r 30000/1001 -flags +ildct+ilme -top 1 -g 15 -bf 2 \
  -b:v 8000k -maxrate 9000k -bufsize 1835k -dc 10 \
  -c:a ac3 -b:a 448k \
  -f tee "[f=dvd:muxrate=10080000:packetsize=2048]$tmp.vob|[f=mpeg2video:select=v]$tmp.m2v"
mv "$tmp.m2v" "$OUT.m2v"
mv "$tmp.vob" "$OUT"
