#!/bin/bash
# Makes the seed corpora of the fuzz targets, fuzz/corpus/<target>/: tiny
# streams of each kind the targets take, so that a short run starts from
# inputs that reach the decoders instead of the start-code search alone.
#
#   fuzz/make_corpus.sh        (rewrites fuzz/corpus/)
#
# It was run once and its output committed. stream_fuzz takes a first byte
# that picks the name's extension (bit 0: .ts) and the iDCT; ac3_fuzz three
# bytes of mode, frame header and chunk size (see the targets); project_fuzz
# and session_fuzz a two-byte length, a small stream their files name, and
# the file (fuzz/fuzz_files.h); settings_fuzz a settings file. The project
# seeds are written by kestrel (KESTREL, default build/kestrel).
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

KESTREL=${KESTREL:-$FUZZ/../build/kestrel}
rm -rf "$FUZZ/corpus"
mkdir -p "$FUZZ/corpus/stream" "$FUZZ/corpus/ac3" "$FUZZ/corpus/project" "$FUZZ/corpus/session" \
  "$FUZZ/corpus/settings" "$FUZZ/corpus/subtitle"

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
# Project and session files beside a short stream (the two-byte length first).
ff -f lavfi -i "testsrc2=s=32x32:r=25,trim=duration=1.2" "${mp2v[@]}" -g 5 -bf 2 -f mpeg2video "$tmp/in.m2v"
with_stream() {  # OUT FILE
  local n
  n=$(stat -c %s "$tmp/in.m2v")
  printf "$(printf '\\x%02x\\x%02x' $((n >> 8)) $((n & 255)))" >"$1"
  cat "$tmp/in.m2v" "$2" >>"$1"
}
project() {  # NAME KESTREL-OPTIONS...
  local name=$1
  shift
  (cd "$tmp" && "$KESTREL" project "$@" -o p in.m2v >/dev/null)
  # The input named as the fuzz target places it: beside the project.
  sed "2,3s|^[0-9]* .*in\.m2v\r\$|6 in.m2v\r|" "$tmp/p.kpf" >"$tmp/p.rel"
  grep -q "^6 in.m2v" "$tmp/p.rel"
  with_stream "$FUZZ/corpus/project/$name" "$tmp/p.rel"
}
project whole
project swapped --set Field_Operation=2 --set Luminance=140,-10
project film_clipped --set Field_Operation=1 --set Picture_Size=4,4,8,0,8,4 --aspect free

printf 'KESTRELSessionFile\r\nAddFile=@IN@\r\nLocation=0,0,0,3\r\niDCT_Algorithm=3\r\nField_Operation=2\r\nStore_Flag=1\r\nYUVRGB_Scale=0\r\nLuminance=140,-10\r\nPicture_Size=2,2,8,8,0,0\r\nResize_Function=1\r\nTrack_Number=0\r\nMPEG2_Transport_PID=11,14\r\n' >"$tmp/s.ksf"
with_stream "$FUZZ/corpus/session/options" "$tmp/s.ksf"
printf 'KESTRELSessionFile\r\nAddFile=@IN@\r\nAddFile=@IN@\r\n' >"$tmp/two.ksf"
with_stream "$FUZZ/corpus/session/two_files" "$tmp/two.ksf"

# Settings: the whole file as the program writes it, and one cut by a bad line.
printf 'INI_Version=1\r\nWindow_Position=10,10\r\niDCT_Algorithm=4\r\nYUVRGB_Scale=1\r\nField_Operation=1\r\nTrack_Number=1\r\nChannel_Format=0\r\nAC3=2\r\nDR_Control=2\r\nDS_Downmix=0\r\nMPA=1\r\nSRC_Precision=4\r\nNorm_Ratio=195\r\nMPEG2_Transport_PID=1E0,1C0\r\nProcess_Priority=2\r\nStore_Flag=2\r\nLuminance=128,0\r\n' >"$FUZZ/corpus/settings/whole"
printf 'INI_Version=1\r\nWindow_Position=10,10\r\niDCT_Algorithm=4\r\nYUVRGB_Scale=one\r\nField_Operation=1\r\n' >"$FUZZ/corpus/settings/stopped"
# Sub-pictures and captions: a first byte for the mode (see subtitle_fuzz),
# then a 4 x 2 unit laid out by hand, the same unit in two packets, and DVD
# and ATSC caption user data.
unit='\x00\x1a\x00\x08\x9a\x00\x00\x03\x00\x00\x00\x08\x01\x05\x00\x00\x03\x00\x00\x01\x06\x00\x04\x00\x06\xff'
printf "\x00$unit" >"$FUZZ/corpus/subtitle/unit"
printf '\x01\x0a\x01\x00\x1a\x00\x08\x9a\x00\x00\x03\x00\x00\x10\x00\x00\x08\x01\x05\x00\x00\x03\x00\x00\x01\x06\x00\x04\x00\x06\xff' \
  >"$FUZZ/corpus/subtitle/packets"
printf '\x02CC\x01\xf8\x84\xff\x94\x20\xfe\x80\x80\xff\x94\x20\xfe\x80\x80\xff\xc8\xc5\xfe\x80\x80\xff\x94\x2f\xfe\x80\x80' \
  >"$FUZZ/corpus/subtitle/dvd_cc"
printf '\x05GA94\x03\x42\xff\xfc\x94\x26\xfd\x80\x80\xff' >"$FUZZ/corpus/subtitle/atsc_cc"
ls -l "$FUZZ/corpus"/*
