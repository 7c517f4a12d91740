#!/bin/bash
# Makes the seed corpora of the fuzz targets, fuzz/corpus/<target>/: tiny
# streams of each kind the targets take, so that a short run starts from
# inputs that reach the decoders instead of the start-code search alone.
#
#   fuzz/make_corpus.sh        (rewrites fuzz/corpus/)
#
# It was run once and its output committed. stream_fuzz takes a first byte
# that picks the name's extension (bit 0: .ts) and the iDCT; ac3_fuzz three
# bytes of mode, frame header and chunk size (see the targets).
set -euo pipefail
FUZZ=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TOOLS=$FUZZ/../tools
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
seed() {  # OUT FIRST_BYTES(hex, space separated) FILE
  printf "$(printf '\\x%s' $2)" >"$1"
  cat "$3" >>"$1"
}
video() { echo "testsrc2=s=48x32:r=$1,trim=duration=$2"; }
mp2v=(-c:v mpeg2video -threads 1 -q:v 4)

rm -rf "$FUZZ/corpus"
mkdir -p "$FUZZ/corpus/stream" "$FUZZ/corpus/ac3"

ff -f lavfi -i "$(video 25 1.6)" "${mp2v[@]}" -g 6 -bf 2 -f mpeg2video "$tmp/es.m2v"
seed "$FUZZ/corpus/stream/es_progressive" 00 "$tmp/es.m2v"

ff -f lavfi -i "testsrc2=s=48x32:r=50,interlace=scan=tff,trim=duration=1.2" "${mp2v[@]}" \
  -flags +ildct+ilme -top 1 -alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 -qmax 28 -g 6 -bf 2 \
  -f mpeg2video "$tmp/esi.m2v"
seed "$FUZZ/corpus/stream/es_interlaced" 02 "$tmp/esi.m2v"

ff -f lavfi -i "$(video 25 0.5)" -f lavfi -i "sine=f=1000:r=48000:d=0.5" "${mp2v[@]}" -g 4 -bf 1 \
  -c:a ac3 -b:a 64k -ac 1 -f vob "$tmp/ps.vob"
seed "$FUZZ/corpus/stream/ps_ac3" 04 "$tmp/ps.vob"

ff -f lavfi -i "$(video 25 0.5)" -f lavfi -i "sine=f=1000:r=48000:d=0.5" "${mp2v[@]}" -g 4 -bf 1 \
  -c:a ac3 -b:a 64k -ac 1 -streamid 0:0x11 -streamid 1:0x14 -f mpegts "$tmp/ts.raw"
python3 "$TOOLS/fixture_tool.py" strip-sdt "$tmp/ts.raw" "$tmp/ts.ts" 0x11 >/dev/null
seed "$FUZZ/corpus/stream/ts_ac3" 01 "$tmp/ts.ts"

ff -f lavfi -i "testsrc2=s=32x32:r=50,interlace=scan=tff,trim=duration=0.6" -frames:v 13 -pix_fmt yuv420p -f rawvideo "$tmp/f.yuv"
python3 "$TOOLS/field_pictures.py" "$tmp/f.yuv" 32 32 "$tmp/fields.m2v" "$tmp/fields.recon.yuv"
seed "$FUZZ/corpus/stream/es_field_pictures" 00 "$tmp/fields.m2v"

# AC-3: raw frames (mode bit 7), and frames the target builds around a payload
ff -f lavfi -i "sine=f=1000:r=48000:d=0.06" -c:a ac3 -b:a 32k -ac 1 "$tmp/mono.ac3"
seed "$FUZZ/corpus/ac3/raw_mono_32k" "80 00 10" "$tmp/mono.ac3"
ff -f lavfi -i "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*60*t)|0.3*sin(2*PI*770*t)|0.3*sin(2*PI*880*t):c=5.1:s=48000:d=0.03" \
  -c:a ac3 -b:a 448k "$tmp/51.ac3"
head -c 1792 "$tmp/51.ac3" >"$tmp/51.one"
seed "$FUZZ/corpus/ac3/raw_5_1_448k" "89 00 40" "$tmp/51.one"
tail -c +6 "$tmp/mono.ac3" | head -c 123 >"$tmp/payload"
seed "$FUZZ/corpus/ac3/built_mono_32k" "00 00 08" "$tmp/payload"
ls -l "$FUZZ/corpus"/*
