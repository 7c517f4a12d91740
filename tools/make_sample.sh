#!/bin/bash
# Makes samples/sample.vob, the short DVD-like VOB shipped with the sources:
# 5 s of 720x480 29.97 interlaced (top field first) 4:3 MPEG-2 with a moving test
# picture, AC-3 2/0 192 kbit/s 1 kHz tone on substream 0x80, 2048-byte packs
# with navigation packs carrying vob id 1 and cell ids 1, 2, ...
#
#   tools/make_sample.sh [OUT]        (default samples/sample.vob; kept if it exists)
#
# It was run once and its output committed; rerun only to replace it on
# purpose (delete the file first).
set -euo pipefail
TOOLS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
OUT=${1:-$TOOLS/../samples/sample.vob}
if [ -e "$OUT" ]; then
  echo "$OUT exists; delete it to make it again" >&2
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=s=720x480:r=60000/1001,interlace=scan=tff,trim=duration=5" \
  -f lavfi -i "sine=f=1000:r=48000:d=5" \
  -target ntsc-dvd -aspect 4:3 -flags +ildct+ilme -top 1 -b:v 2600k -maxrate 5000k \
  -c:a ac3 -b:a 192k -ac 2 "$tmp/raw.vob"
python3 "$TOOLS/fixture_tool.py" navpatch "$tmp/raw.vob" "$OUT" 1
ls -l "$OUT"
