#!/bin/bash
# Generates the MPEG test streams the tests read, into OUTDIR.
#
#   tools/make_fixtures.sh OUTDIR
#
# Every fixture is made from synthetic sources (lavfi testsrc2 with a scroll,
# so every macroblock moves, and sine tones) by ffmpeg (single-threaded, so
# the bytes repeat), mpeg2enc or tools/field_pictures.py, then checked for the
# property it exists for (ffprobe, ffmpeg's trace_headers bitstream filter and
# -debug mb_type, libmpeg2, or a byte walk by tools/fixture_tool.py). A
# fixture whose check fails is renamed to *.failed and the script exits 1.
#
# Idempotent: a fixture whose file exists and whose recipe is unchanged is
# not regenerated. OUTDIR/.complete records a hash of the three tools and
# the fixtures that failed; while the hash matches, later calls return at
# once (status 1 if some failed). Calls serialise on OUTDIR.lock, so the
# parallel test processes can all call it.
#
# OUTDIR/FIXTURES.txt lists every fixture with its property.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
OUT=$1
TOOLS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
FT_PY=$TOOLS/fixture_tool.py
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

exec 9>"$OUT.lock"
flock 9

STAMP=$(cat "${BASH_SOURCE[0]}" "$FT_PY" "$TOOLS/field_pictures.py" "$TOOLS/cc_fixture.py" "$TOOLS/dvd_angles.py" | sha1sum | cut -d' ' -f1)
if [ -f "$OUT/.complete" ] && [ "$(head -1 "$OUT/.complete")" = "$STAMP" ]; then
  if [ "$(wc -l <"$OUT/.complete")" -gt 1 ]; then
    echo "make_fixtures: these fixtures failed their checks: $(tail -n +2 "$OUT/.complete" | paste -sd' ')" >&2
    exit 1
  fi
  exit 0
fi
rm -f "$OUT/.complete"

for tool in ffmpeg ffprobe mpeg2enc mpeg2dec mplex python3 dvdauthor spumux genisoimage; do
  command -v $tool >/dev/null || { echo "make_fixtures: $tool is not installed" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-fixtures.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT/.recipe" "$WORK/results"

# ---------------------------------------------------------------- helpers

ft() { python3 "$FT_PY" "$@"; }
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
fail() { echo "$*" >&2; return 1; }
is() { local m=$1; shift; "$@" || fail "$m"; }   # MESSAGE COMMAND...
not() { ! "$@"; }

# lavfi source: moving test picture. Interlaced sources are made from twice
# the frame rate, so the two fields of a frame show different instants.
film() {  # W H RATE SECONDS
  echo "testsrc2=s=$1x$2:r=$3,scroll=h=0.004:v=0.002,trim=duration=$4"
}
fields() {  # W H FIELD_RATE SECONDS tff|bff
  echo "testsrc2=s=$1x$2:r=$3,scroll=h=0.004:v=0.002,interlace=scan=$5,trim=duration=$4"
}
tone() {  # SECONDS FREQ
  echo "sine=f=$2:r=48000:d=$1"
}
tones51() {  # SECONDS
  echo "aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*60*t)|0.3*sin(2*PI*770*t)|0.3*sin(2*PI*880*t):c=5.1:s=48000:d=$1"
}
y4m() {  # lavfi graph [extra ffmpeg args] -> yuv4mpeg on stdout
  local g=$1; shift
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "$g" -pix_fmt yuv420p "$@" -f yuv4mpegpipe -
}
m2e() { mpeg2enc -v 0 -f 3 -a 2 "$@"; }

# "name value" for every syntax element ffmpeg's trace_headers prints.
trace() {  # FILE -> path of the cached trace
  local t=$WORK/trace.$(echo "$1" | sha1sum | cut -c1-12)
  if [ ! -f "$t" ]; then
    ffmpeg -nostdin -hide_banner -i "$1" -map 0:v:0 -c copy -bsf:v trace_headers -f null - 2>&1 |
      awk '$1 == "[trace_headers" && NF == 8 && $7 == "=" { print $5, $8 }' >"$t.tmp"
    mv "$t.tmp" "$t"
  fi
  echo "$t"
}
# Every occurrence of the element has the value (and it occurs).
all_eq() {  # FILE NAME VALUE
  local t; t=$(trace "$1")
  awk -v n="$2" -v v="$3" '$1 == n { c++; if ($2 != v) bad++ } END { exit !(c > 0 && bad == 0) }' "$t" ||
    fail "$2 is not $3 throughout ($(awk -v n="$2" '$1 == n { print $2 }' "$t" | sort | uniq -c | tr -s ' \n' ' '))"
}
any_eq() {  # FILE NAME VALUE
  local t; t=$(trace "$1")
  awk -v n="$2" -v v="$3" '$1 == n && $2 == v { f = 1 } END { exit !f }' "$t" || fail "no $2 = $3"
}
none_eq() {  # FILE NAME VALUE
  local t; t=$(trace "$1")
  awk -v n="$2" -v v="$3" '$1 == n && $2 == v { f = 1 } END { exit f }' "$t" || fail "found $2 = $3"
}
# ffprobe value of one stream entry.
stream_val() {  # FILE STREAM_SPEC KEY
  ffprobe -v error -select_streams "$2" -show_entries stream="$3" -of default=nw=1:nk=1 "$1" | sed -n 1p   # not head: pipefail
}
expect_stream() {  # FILE STREAM_SPEC KEY VALUE
  local v; v=$(stream_val "$1" "$2" "$3")
  [ "$v" = "$4" ] || fail "stream $2 $3 is '$v', expected '$4'"
}
# "pict_type,interlaced_frame,top_field_first,repeat_pict" per decoded frame.
frames() {
  ffprobe -v error -select_streams v:0 -show_frames \
    -show_entries frame=pict_type,interlaced_frame,top_field_first,repeat_pict -of csv=p=0 "$1" |
    cut -d, -f1-4 | grep -E '^[IPB],'
}
frame_count() { frames "$1" | wc -l; }
# Python expression over the JSON a fixture_tool scan printed (as j).
jq_true() {  # JSON EXPR
  python3 -c 'import json,sys; j=json.loads(sys.argv[1]); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2" ||
    fail "failed: $2 on $1"
}
# Macroblock type marks of ffmpeg's decoder, one 3-character cell each.
mb_marks() {
  ffmpeg -nostdin -hide_banner -debug mb_type -i "$1" -f null - 2>&1 |
    grep '^\[mpeg2video' | grep -v 'New frame' | cut -d']' -f2- | sed 's/^ //' | fold -w3
}
size_of() { stat -c %s "$1"; }
hex() { od -An -v -tx1 | tr -d ' \n'; }   # stdin as lower-case hex

# ---------------------------------------------------------------- fixtures
# Each fixture NAME has gen_NAME (writes $1) and check_NAME (reads $1), and is
# registered with its file name, property and how the check proves it.

NAMES=()
declare -A FILE PROP HOW FROM
fixture() {  # NAME FILE PROPERTY HOW [SOURCE_FIXTURE]
  NAMES+=("$1"); FILE[$1]=$2; PROP[$1]=$3; HOW[$1]=$4; FROM[$1]=${5:-}
}

# --- elementary streams, ffmpeg

ES_SMALL="-threads 1 -c:v mpeg2video -b:v 700k -g 12 -bf 2"
ES_IL="-flags +ildct+ilme"

fixture es_progressive es_progressive.m2v \
  "progressive 4:2:0 ES, 176x144 25 fps, 25 pictures, I/P/B" \
  "trace: progressive_sequence=1, progressive_frame=1, chroma_format=1; ffprobe: 176x144 yuv420p, I,P,B present"
gen_es_progressive() { ff -f lavfi -i "$(film 176 144 25 1)" $ES_SMALL -f mpeg2video "$1"; }
check_es_progressive() {
  all_eq "$1" progressive_sequence 1 && all_eq "$1" progressive_frame 1 && all_eq "$1" chroma_format 1 &&
  expect_stream "$1" v:0 width 176 && expect_stream "$1" v:0 height 144 &&
  expect_stream "$1" v:0 pix_fmt yuv420p &&
  is "picture types are not I, P and B" [ "$(frames "$1" | cut -c1 | sort -u | tr -d '\n')" = BIP ]
}

check_interlaced() {  # FILE TFF
  all_eq "$1" progressive_sequence 0 && all_eq "$1" progressive_frame 0 &&
  all_eq "$1" frame_pred_frame_dct 0 && all_eq "$1" picture_structure 3 &&
  all_eq "$1" top_field_first "$2" &&
  is "ffprobe frames are not interlaced with tff=$2" [ "$(frames "$1" | cut -d, -f2,3 | sort -u)" = "1,$2" ]
}
check_field_dct() {
  local j; j=$(ft es-dct "$1")
  jq_true "$j" 'j["field"] > 0 and j["frame"] > 0' &&
  is "no field-predicted macroblocks" [ "$(mb_marks "$1" | grep -c -- '-=')" -gt 0 ]
}

fixture es_interlaced_tff es_interlaced_tff.m2v \
  "interlaced top-field-first frame pictures with field DCT and field prediction, 176x144 25 fps" \
  "trace: progressive_sequence=0, frame_pred_frame_dct=0, top_field_first=1; ffprobe interlaced tff; dct_type=1 on first MBs of I slices (fixture_tool es-dct); '-=' (field-predicted macroblocks) in -debug mb_type"
gen_es_interlaced_tff() { ff -f lavfi -i "$(fields 176 144 50 1 tff)" $ES_SMALL $ES_IL -top 1 -f mpeg2video "$1"; }
check_es_interlaced_tff() { check_interlaced "$1" 1 && check_field_dct "$1"; }

fixture es_interlaced_bff es_interlaced_bff.m2v \
  "interlaced bottom-field-first frame pictures, field DCT, 176x144 25 fps" \
  "trace: top_field_first=0 in all pictures, frame_pred_frame_dct=0; ffprobe interlaced tff=0; field dct_type seen"
gen_es_interlaced_bff() { ff -f lavfi -i "$(fields 176 144 50 1 bff)" $ES_SMALL $ES_IL -top 0 -f mpeg2video "$1"; }
check_es_interlaced_bff() { check_interlaced "$1" 0 && check_field_dct "$1"; }

fixture es_alternate_scan es_alternate_scan.m2v \
  "alternate_scan=1 in every picture (interlaced tff, 176x144)" \
  "trace: alternate_scan=1 throughout"
gen_es_alternate_scan() {
  ff -f lavfi -i "$(fields 176 144 50 1 tff)" $ES_SMALL $ES_IL -top 1 -alternate_scan 1 -f mpeg2video "$1"
}
check_es_alternate_scan() { all_eq "$1" alternate_scan 1 && all_eq "$1" progressive_sequence 0; }

fixture es_nonlinear_quant es_nonlinear_quant.m2v \
  "q_scale_type=1 (non-linear quantiser scale) in every picture, 176x144 progressive" \
  "trace: q_scale_type=1 throughout"
gen_es_nonlinear_quant() { ff -f lavfi -i "$(film 176 144 25 1)" $ES_SMALL -non_linear_quant 1 -qmax 28 -f mpeg2video "$1"; }
check_es_nonlinear_quant() { all_eq "$1" q_scale_type 1; }

fixture es_intra_vlc es_intra_vlc.m2v \
  "intra_vlc_format=1 (table B-15 for intra blocks) in every picture, 176x144" \
  "trace: intra_vlc_format=1 throughout"
gen_es_intra_vlc() { ff -f lavfi -i "$(film 176 144 25 1)" $ES_SMALL -intra_vlc 1 -f mpeg2video "$1"; }
check_es_intra_vlc() { all_eq "$1" intra_vlc_format 1; }

for p in 1 2 3; do
  fixture es_dc_precision_$p es_dc_precision_$p.m2v \
    "intra_dc_precision=$p ($((8 + p))-bit DC) in every picture, 176x144$([ $p = 3 ] && echo ', High profile')" \
    "trace: intra_dc_precision=$p throughout"
done
gen_es_dc_precision_1() { ff -f lavfi -i "$(film 176 144 25 1)" $ES_SMALL -dc 9 -f mpeg2video "$1"; }
gen_es_dc_precision_2() { ff -f lavfi -i "$(film 176 144 25 1)" $ES_SMALL -dc 10 -f mpeg2video "$1"; }
gen_es_dc_precision_3() { ff -f lavfi -i "$(film 176 144 25 1)" $ES_SMALL -dc 11 -profile:v 1 -f mpeg2video "$1"; }
check_es_dc_precision_1() { all_eq "$1" intra_dc_precision 1; }
check_es_dc_precision_2() { all_eq "$1" intra_dc_precision 2; }
check_es_dc_precision_3() { all_eq "$1" intra_dc_precision 3; }

fixture es_422 es_422.m2v \
  "4:2:2 Profile, chroma_format=2, interlaced tff with field DCT, 176x144" \
  "trace: chroma_format=2, frame_pred_frame_dct=0; ffprobe: pix_fmt yuv422p, profile 4:2:2"
gen_es_422() {
  ff -f lavfi -i "$(fields 176 144 50 1 tff)" -pix_fmt yuv422p $ES_SMALL $ES_IL -top 1 -profile:v 0 -f mpeg2video "$1"
}
check_es_422() {
  all_eq "$1" chroma_format 2 && all_eq "$1" frame_pred_frame_dct 0 &&
  expect_stream "$1" v:0 pix_fmt yuv422p && expect_stream "$1" v:0 profile 4:2:2
}

# Intra matrix in raster order: 8 9 10 ... 71; non-intra: 16 + (3i mod 40).
INTRA_M=$(seq 8 71 | paste -sd,)
INTER_M=$(for i in $(seq 0 63); do echo $((16 + (i * 3) % 40)); done | paste -sd,)
fixture es_custom_matrices es_custom_matrices.m2v \
  "user quantiser matrices in every sequence header: intra (raster) 8,9,...,71; non-intra (raster) 16+(3i mod 40)" \
  "trace: load_intra/non_intra_quantiser_matrix=1, the 64 values written are exactly those given"
gen_es_custom_matrices() {
  ff -f lavfi -i "$(film 176 144 25 1)" $ES_SMALL -intra_matrix "$INTRA_M" -inter_matrix "$INTER_M" -f mpeg2video "$1"
}
check_es_custom_matrices() {
  local t; t=$(trace "$1")
  all_eq "$1" load_intra_quantiser_matrix 1 && all_eq "$1" load_non_intra_quantiser_matrix 1 &&
  is "intra matrix values differ" [ "$(awk '$1 ~ /^intra_quantiser_matrix\[/ { print $2 }' "$t" | sed -n 1,64p | sort -n | paste -sd,)" = \
    "$(echo "$INTRA_M" | tr , '\n' | sort -n | paste -sd,)" ] &&
  is "non-intra matrix values differ" [ "$(awk '$1 ~ /^non_intra_quantiser_matrix\[/ { print $2 }' "$t" | sed -n 1,64p | sort -n | paste -sd,)" = \
    "$(echo "$INTER_M" | tr , '\n' | sort -n | paste -sd,)" ]
}

# Coding-order pattern after each GOP header: "closed_gop:first,second types".
gop_starts() {
  awk '$1 == "closed_gop" { c = $2; n = 0 } $1 == "picture_coding_type" { n++; if (n == 1) f = $2; if (n == 2) print c ":" f "," $2 }' "$(trace "$1")"
}
fixture es_open_gop es_open_gop.m2v \
  "open GOPs: N=12 M=3, GOPs after the first have closed_gop=0 and start I B B (B-pictures referring to the previous GOP), 176x144 2 s" \
  "trace: GOP headers with closed_gop=0 followed in coding order by I then B"
gen_es_open_gop() { ff -f lavfi -i "$(film 176 144 25 2)" $ES_SMALL -f mpeg2video "$1"; }
check_es_open_gop() { is "no open GOP starting I B" grep -q '^0:1,3$' <(gop_starts "$1"); }

fixture es_closed_gop es_closed_gop.m2v \
  "closed GOPs only: closed_gop=1 in every GOP header, B-pictures present, 176x144 2 s" \
  "trace: closed_gop=1 throughout, picture_coding_type 3 present, no GOP starts I then B"
gen_es_closed_gop() { ff -f lavfi -i "$(film 176 144 25 2)" $ES_SMALL -flags +cgop -sc_threshold 1000000000 -f mpeg2video "$1"; }
check_es_closed_gop() {
  all_eq "$1" closed_gop 1 && any_eq "$1" picture_coding_type 3 &&
  is "a GOP starts I B" not grep -q ':1,3$' <(gop_starts "$1")
}

fixture es_1080 es_1080.m2v \
  "1920x1080 (coded 1920x1088, 68 macroblock rows), 25 fps, 10 pictures" \
  "trace: vertical_size_value=1080, largest slice_vertical_position=68; ffprobe 1920x1080"
gen_es_1080() { ff -f lavfi -i "$(film 1920 1080 25 0.4)" -threads 1 -c:v mpeg2video -b:v 8000k -g 12 -bf 2 -f mpeg2video "$1"; }
check_es_1080() {
  all_eq "$1" vertical_size_value 1080 && all_eq "$1" horizontal_size_value 1920 &&
  is "not 68 macroblock rows" [ "$(awk '$1 == "slice_vertical_position" { print $2 }' "$(trace "$1")" | sort -n | tail -1)" = 68 ] &&
  expect_stream "$1" v:0 height 1080
}

# --- elementary streams, mpeg2enc

fixture es_pulldown es_pulldown.m2v \
  "3:2 pulldown: 23.976 fps film coded as progressive frames of a 29.97 interlaced sequence, repeat_first_field and top_field_first cycling (tff,rff) = (1,1) (0,0) (0,1) (1,0): field codes 3,0,1,2; 352x480, I/P/B" \
  "trace: progressive_sequence=0, frame_rate_code=4, progressive_frame=1; ffprobe -show_frames: repeat_pict 1 and 0, both field orders, all four (tff,rff) pairs in display order"
gen_es_pulldown() { y4m "$(film 352 480 24000/1001 1)" | m2e -F 1 -p -n n -R 2 -b 2500 -o "$1"; }
check_es_pulldown() {
  all_eq "$1" progressive_sequence 0 && all_eq "$1" frame_rate_code 4 && all_eq "$1" progressive_frame 1 &&
  any_eq "$1" picture_coding_type 3 &&
  is "not all four (tff,rff) pairs" [ "$(frames "$1" | cut -d, -f3,4 | sort -u | paste -sd' ')" = "0,0 0,1 1,0 1,1" ] &&
  is "no 3:2 cadence in display order" grep -q '11 00 01 10' <(frames "$1" | cut -d, -f3,4 | tr -d , | paste -sd' ')
}

# mpeg2enc -I 2 (field pictures) crashes in MacroBlock::FieldME on this
# system, and ffmpeg codes frame pictures only: field_pictures.py writes them.
FIELD_W=176 FIELD_H=160
field_stream() {  # OUT tff|bff [matrices]
  local y=$1.src.yuv
  ff -f lavfi -i "$(fields $FIELD_W $FIELD_H 50 0.52 $2)" -pix_fmt yuv420p -frames:v 13 -f rawvideo "$y" &&
  python3 "$TOOLS/field_pictures.py" "$y" $FIELD_W $FIELD_H "$1" "$1.recon.yuv" "${@:2}" && rm -f "$y"
}
# ffmpeg and libmpeg2 decode the stream to the writer's reconstruction.
check_field_recon() {  # FILE
  local fb=$((FIELD_W * FIELD_H * 3 / 2)) j
  ffmpeg -nostdin -loglevel error -xerror -i "$1" -f rawvideo -pix_fmt yuv420p -y "$1.ffmpeg.yuv" &&
  j=$(ft yuv-diff "$1.recon.yuv" "$1.ffmpeg.yuv" $fb) &&
  jq_true "$j" 'j["frames_a"] == 13 and j["frames_b"] == 13 and j["max"] <= 4 and j["mean"] < 0.1' &&
  mpeg2dec -o pgmpipe "$1" >"$1.pgms" 2>/dev/null && ft pgms-to-yuv "$1.pgms" "$1.libmpeg2.yuv" &&
  j=$(ft yuv-diff "$1.recon.yuv" "$1.libmpeg2.yuv" $fb) &&
  jq_true "$j" 'j["frames_b"] == 13 and j["max"] <= 4 and j["mean"] < 0.1' &&
  rm -f "$1.ffmpeg.yuv" "$1.pgms" "$1.libmpeg2.yuv"
}
check_field_stream() {  # FILE FIRST_STRUCTURE SECOND_STRUCTURE
  local t
  t=$(trace "$1")
  is "field pictures are not in $2/$3 order" \
    [ "$(awk '$1 == "picture_structure" { print $2 }' "$t" | paste -sd' ')" = "$(for i in $(seq 13); do printf '%s %s ' $2 $3; done | sed 's/ $//')" ] &&
  all_eq "$1" top_field_first 0 && all_eq "$1" frame_pred_frame_dct 1 && all_eq "$1" progressive_frame 0 &&
  any_eq "$1" closed_gop 0 && any_eq "$1" picture_coding_type 3 &&
  check_field_recon "$1"
}
FIELD_PROP="13 frames of field pictures, 176x160, two GOPs: closed I/P P B B P B B (the first frame an I field then a P field predicting from it) and open I/I B B P B B; field and 16x8 MC with both field selects, fwd/bwd/interpolated, coded and not coded, no-MC, skipped P and B macroblocks, intra and quantiser changes in P/B, a slice starting mid-row; all coefficients escape-coded. NAME.recon.yuv is the encoder's reconstruction (yuv420p, display order)"
FIELD_HOW="trace: picture_structure alternates as stated, top_field_first=0, frame_pred_frame_dct=1; ffmpeg (-xerror) and libmpeg2 (mpeg2dec) both decode 13 frames within 4 (mean < 0.1) of the reconstruction"
fixture es_field_pictures es_field_pictures.m2v "top field first: ${FIELD_PROP/NAME/es_field_pictures.m2v}" "$FIELD_HOW"
gen_es_field_pictures() { field_stream "$1" tff; }
check_es_field_pictures() { check_field_stream "$1" 1 2; }
fixture es_field_pictures_bff es_field_pictures_bff.m2v "bottom field first: ${FIELD_PROP/NAME/es_field_pictures_bff.m2v}" "$FIELD_HOW"
gen_es_field_pictures_bff() { field_stream "$1" bff; }
check_es_field_pictures_bff() { check_field_stream "$1" 2 1; }
fixture es_field_pictures_matrices es_field_pictures_matrices.m2v \
  "top field first, both quantiser matrices loaded with weights 16 to 22 (odd ones among them, intra DC 8): ${FIELD_PROP/NAME/es_field_pictures_matrices.m2v}" \
  "trace: load_non_intra_quantiser_matrix=1; $FIELD_HOW"
gen_es_field_pictures_matrices() { field_stream "$1" tff matrices; }
check_es_field_pictures_matrices() { all_eq "$1" load_non_intra_quantiser_matrix 1 && check_field_stream "$1" 1 2; }
# Frame pictures and field pairs mixed, as broadcast encoders write them.
MIXED_STRUCTURES="3 1 2 3 1 2 3 1 2 3 1 2 3 1 2 1 2 3 1 2"
fixture es_mixed_pictures es_mixed_pictures.m2v \
  "13 frames, 176x160, frame pictures and field pairs mixed: closed GOP I frame, P field pair (predicting from the I frame's fields), B frame, B pair, P frame, B pair, B frame; open GOP I/I pair, B frame and B pair referring back to the P frame, P pair, B frame, B pair; frame pictures with frame prediction and frame DCT (top_field_first 1), field pairs top first. es_mixed_pictures.m2v.recon.yuv is the encoder's reconstruction (yuv420p, display order)" \
  "trace: picture_structure in coding order is $MIXED_STRUCTURES, the first picture an I frame and the second a P field; top_field_first=1 exactly in the frame pictures; ffmpeg (-xerror) and libmpeg2 (mpeg2dec) both decode 13 frames within 4 (mean < 0.1) of the reconstruction"
gen_es_mixed_pictures() { field_stream "$1" tff mixed; }
check_es_mixed_pictures() {
  local t
  t=$(trace "$1")
  is "picture structures are not $MIXED_STRUCTURES" \
    [ "$(awk '$1 == "picture_structure" { print $2 }' "$t" | paste -sd' ')" = "$MIXED_STRUCTURES" ] &&
  is "the stream does not start with an I frame then a P field" \
    [ "$(awk '$1 == "picture_coding_type" { print $2 }' "$t" | head -2 | paste -sd' ')" = "1 2" ] &&
  is "top_field_first is not 1 exactly in the frame pictures" \
    [ "$(awk '$1 == "picture_structure" { s = $2 } $1 == "top_field_first" { print s $2 }' "$t" | sort -u | paste -sd' ')" = "10 20 31" ] &&
  check_field_recon "$1"
}

fixture es_dual_prime es_dual_prime.m2v \
  "dual-prime motion compensation in interlaced P frame pictures (no B-pictures), 352x288" \
  "-debug mb_type: P macroblocks marked 16x16 interlaced ('> =', which ffmpeg gives only dual prime in a frame picture); trace: picture_structure=3, no B"
gen_es_dual_prime() { y4m "$(fields 352 288 50 0.8 tff)" -field_order tt | m2e -I 1 -R 0 --dualprime-mpeg2 -n p -b 2500 -o "$1"; }
check_es_dual_prime() {
  all_eq "$1" picture_structure 3 && none_eq "$1" picture_coding_type 3 &&
  is "no dual-prime macroblocks" [ "$(mb_marks "$1" | grep -c '^> =$')" -gt 0 ]
}

# --- program and transport streams

# DVD-like: 720x480 29.97 interlaced tff, 2048-byte packs with nav packs.
DVD_V="-threads 1 -target ntsc-dvd -aspect 4:3 -flags +ildct+ilme -top 1 -b:v 2500k -maxrate 6000k"
dvd_inputs() {  # SECONDS
  echo -f lavfi -i "$(fields 720 480 60000/1001 $1 tff)"
}

check_dvd_video() {
  jq_true "$2" 'j["packs"]["mpeg2"] > 0 and j["packs"]["mpeg1"] == 0 and j["packs"]["unaligned"] == 0' &&
  jq_true "$2" 'j["mpeg2_pes"].get("e0", 0) > 0 and not j["mpeg1_pes"] and j["ps2_per_pack"] == {"2": j["streams"]["bf:01"]}' &&
  expect_stream "$1" v:0 codec_name mpeg2video && expect_stream "$1" v:0 width 720 &&
  expect_stream "$1" v:0 height 480 && expect_stream "$1" v:0 field_order tt
}
check_audio() {  # FILE STREAM ID CODEC CHANNELS [BITRATE]
  { [ -z "$3" ] || expect_stream "$1" "$2" id "$3"; } && expect_stream "$1" "$2" codec_name "$4" &&
  expect_stream "$1" "$2" sample_rate 48000 && expect_stream "$1" "$2" channels "$5" &&
  { [ -z "${6:-}" ] || expect_stream "$1" "$2" bit_rate "$6"; }
}

# 1.5 s DVD-like VOB with one stereo track of a 1 kHz tone, coded by "$@".
dvd_vob() {  # OUT AUDIO_CODEC_ARGS...
  local out=$1; shift
  ff $(dvd_inputs 1.5) -f lavfi -i "$(tone 1.5 1000)" $DVD_V "$@" -ac 2 "$out"
}
check_vob() {  # FILE PACKET_KEY STREAM_ID CODEC CHANNELS [BITRATE]
  local j; j=$(ft ps-scan "$1")
  check_dvd_video "$1" "$j" && jq_true "$j" "j['mpeg2_pes'].get('$2', 0) > 0" &&
  check_audio "$1" a:0 "$3" "$4" "$5" "${6:-}"
}

fixture vob_ac3 vob_ac3.vob \
  "DVD program stream: 2048-byte MPEG-2 packs, nav packs (zeroed PCI/DSI), MPEG-2 720x480 29.97 interlaced tff, AC-3 2/0 192k 48 kHz on private stream 1 substream 0x80, 1.5 s" \
  "fixture_tool ps-scan: all packs MPEG-2 at 2048 multiples, MPEG-2 PES headers, bd:80 packets, 2 private-stream-2 packets per nav pack; ffprobe: ids 0x1e0/0x80, ac3 2 ch 192000"
gen_vob_ac3() { dvd_vob "$1" -c:a ac3 -b:a 192k; }
check_vob_ac3() { check_vob "$1" bd:80 0x80 ac3 2 192000; }

fixture vob_ac3_two_tracks vob_ac3_two_tracks.vob \
  "DVD program stream with two AC-3 tracks: 0x80 = 5.1 448k (3/2 + LFE), 0x81 = 2/0 192k; 1.5 s" \
  "ps-scan: bd:80 and bd:81 packets; ffprobe: ids 0x80 (6 ch, 448000) and 0x81 (2 ch, 192000)"
gen_vob_ac3_two_tracks() {
  ff $(dvd_inputs 1.5) -f lavfi -i "$(tones51 1.5)" -f lavfi -i "$(tone 1.5 500)" -map 0 -map 1 -map 2 $DVD_V \
    -c:a ac3 -b:a:0 448k -b:a:1 192k -ac:a:1 2 "$1"
}
check_vob_ac3_two_tracks() {
  local j; j=$(ft ps-scan "$1")
  check_dvd_video "$1" "$j" && jq_true "$j" 'j["streams"].get("bd:80", 0) > 0 and j["streams"].get("bd:81", 0) > 0' &&
  check_audio "$1" a:0 0x80 ac3 6 448000 && check_audio "$1" a:1 0x81 ac3 2 192000
}

fixture vob_lpcm vob_lpcm.vob \
  "DVD program stream with LPCM audio (pcm_dvd 48 kHz 16-bit stereo) on substream 0xA0, 1.5 s" \
  "ps-scan: bd:a0 packets; ffprobe: id 0xa0 pcm_dvd 48000 Hz 2 ch 16 bit"
gen_vob_lpcm() { dvd_vob "$1" -c:a pcm_dvd; }
check_vob_lpcm() { check_vob "$1" bd:a0 0xa0 pcm_dvd 2 && expect_stream "$1" a:0 bits_per_raw_sample 16; }

fixture vob_mpa vob_mpa.vob \
  "DVD program stream with MPEG-1 Layer II audio (224k 48 kHz stereo) on stream 0xC0 with MPEG-2 PES headers, 1.5 s" \
  "ps-scan: c0 packets, all with MPEG-2 PES headers; ffprobe: id 0x1c0 mp2 2 ch"
gen_vob_mpa() { dvd_vob "$1" -c:a mp2 -b:a 224k; }
check_vob_mpa() { check_vob "$1" c0 0x1c0 mp2 2 224000; }

fixture vob_dts vob_dts.vob \
  "DVD program stream with DTS audio (ffmpeg's dca encoder, 768k 48 kHz stereo) on private stream 1 substream 0x88, starting 0.15 s after the video, 1.5 s" \
  "ps-scan: bd:88 packets; ffprobe: id 0x88 dts 2 ch"
gen_vob_dts() {
  ff $(dvd_inputs 1.5) -itsoffset 0.15 -f lavfi -i "$(tone 1.35 1000)" $DVD_V -c:a dca -strict -2 -b:a 768k -ac 2 "$1"
}
check_vob_dts() { check_vob "$1" bd:88 0x88 dts 2; }

# A small DVD authored by dvdauthor, 352x240 NTSC, GOPs of 15 (open after
# the first, so each chapter's first GOP has two leading B-pictures shown
# from the cell before), chapters at GOP starts (every 1.001 s).
# Title set 1 (4:3): four audio streams as ffmpeg numbers them, 0x80 AC-3,
# 0xA0 LPCM, 0xC0 MPEG, 0x81 AC-3, which dvdauthor lists as the logical
# streams en, de, fr, es in the order AC-3, MPEG, LPCM, AC-3, and one
# sub-picture stream (spumux, en). Title 1: 3 chapters; title 2: the same
# material with its program chain made to play cells 1, 2, 1 (a replayed
# cell). Title set 2 (16:9, AC-3 ja): title 3 with 5 chapters, title 4 with
# one, title 5 of closed GOPs (of 13 frames: cells of 26 and 34) with its two
# cells played in reverse order.
DISC_V="-threads 1 -target ntsc-dvd -s 352x240 -g 15 -bf 2 -sc_threshold 1000000000 -b:v 1500k -maxrate 6000k"
disc_mpg() {  # OUT SECONDS HUE ASPECT [EXTRA_ARGS...]
  local out=$1 d=$2 hue=$3 aspect=$4; shift 4
  ff -f lavfi -i "testsrc2=s=352x240:r=30000/1001,scroll=h=0.004:v=0.002,hue=h=$hue,trim=duration=$d" \
    -f lavfi -i "$(tone "$d" 600)" -map 0 -map 1 $DISC_V -aspect "$aspect" -c:a ac3 -b:a 96k -ac 2 "$@" "$out"
}
gen_dvd_disc() {
  local w; w=$(dirname "$1")
  ff -f lavfi -i "testsrc2=s=352x240:r=30000/1001,scroll=h=0.004:v=0.002,trim=duration=3.003" \
    -f lavfi -i "$(tone 3.003 1000)" -f lavfi -i "$(tone 3.003 500)" -f lavfi -i "$(tone 3.003 700)" \
    -f lavfi -i "$(tone 3.003 300)" -map 0 -map 1 -map 2 -map 3 -map 4 $DISC_V -aspect 4:3 \
    -c:a:0 ac3 -b:a:0 192k -c:a:1 pcm_dvd -c:a:2 mp2 -b:a:2 128k -c:a:3 ac3 -b:a:3 96k -ac 2 "$w/a0.mpg"
  ff -f lavfi -i "color=c=black@0.0:s=352x240,format=rgba,drawbox=x=40:y=180:w=200:h=30:color=white@1:t=fill" \
    -frames:v 1 -pix_fmt rgba "$w/sub.png"
  echo "<subpictures><stream><spu start=\"00:00:00.5\" end=\"00:00:02.0\" image=\"$w/sub.png\"/></stream></subpictures>" >"$w/spu.xml"
  spumux -s 0 "$w/spu.xml" <"$w/a0.mpg" >"$w/a.mpg" 2>"$w/spumux.log"
  disc_mpg "$w/b.mpg" 5.005 90 16:9
  disc_mpg "$w/c.mpg" 1.001 200 16:9
  disc_mpg "$w/d.mpg" 2.002 300 16:9 -flags +cgop
  cat >"$w/disc.xml" <<EOF
<dvdauthor dest="$1">
 <vmgm><menus><video format="ntsc"/></menus></vmgm>
 <titleset>
  <titles>
   <video format="ntsc" aspect="4:3"/>
   <audio lang="en"/><audio lang="de"/><audio lang="fr"/><audio lang="es"/>
   <subpicture lang="en"/>
   <pgc><vob file="$w/a.mpg" chapters="0,1.001,2.002"/></pgc>
   <pgc><vob file="$w/a.mpg" chapters="0,1.001,2.002"/></pgc>
  </titles>
 </titleset>
 <titleset>
  <titles>
   <video format="ntsc" aspect="16:9"/>
   <audio lang="ja"/>
   <pgc><vob file="$w/b.mpg" chapters="0,1.001,2.002,3.003,4.004"/></pgc>
   <pgc><vob file="$w/c.mpg"/></pgc>
   <pgc><vob file="$w/d.mpg" chapters="0,1.001"/></pgc>
  </titles>
 </titleset>
</dvdauthor>
EOF
  VIDEO_FORMAT=NTSC dvdauthor -x "$w/disc.xml" >"$w/dvdauthor.log" 2>&1
  ft vts-cells "$1/VIDEO_TS/VTS_01_0.IFO" 2 1,2,1
  ft vts-cells "$1/VIDEO_TS/VTS_02_0.IFO" 3 2,1
}
check_dvd_disc() {
  local v=$1/VIDEO_TS j1 j2
  is "no VIDEO_TS.IFO" [ -f "$v/VIDEO_TS.IFO" ] &&
  j1=$(ft vts-scan "$v/VTS_01_0.IFO") && j2=$(ft vts-scan "$v/VTS_02_0.IFO") &&
  jq_true "$j1" 'j["audio_languages"] == ["en", "de", "fr", "es"] and j["audio_formats"] == [0, 2, 4, 0]' &&
  jq_true "$j1" 'j["pgcs"][0]["audio_control"][:4] == ["8000", "8000", "8000", "8100"]' &&
  jq_true "$j1" '[c["frames"] for c in j["pgcs"][0]["cells"]] == [28, 30, 32] and j["pgcs"][0]["time"] == 90' &&
  jq_true "$j1" '[c["cell"] for c in j["pgcs"][1]["cells"]] == [1, 2, 1] and j["pgcs"][1]["time"] == 86' &&
  jq_true "$j2" '[p["programs"] for p in j["pgcs"]] == [5, 1, 2] and j["audio_languages"] == ["ja"]' &&
  jq_true "$j2" '[c["cell"] for c in j["pgcs"][2]["cells"]] == [2, 1] and [c["frames"] for c in j["pgcs"][2]["cells"]] == [34, 26]' &&
  expect_stream "$v/VTS_01_1.VOB" a:0 id 0x80 && expect_stream "$v/VTS_01_1.VOB" a:1 id 0xa0 &&
  expect_stream "$v/VTS_01_1.VOB" a:2 id 0x1c0 && expect_stream "$v/VTS_01_1.VOB" a:3 id 0x81 &&
  expect_stream "$v/VTS_01_1.VOB" s:0 id 0x20 && expect_stream "$v/VTS_01_1.VOB" s:0 codec_name dvd_subtitle &&
  is "title set 2 lacks open GOPs" [ "$(gop_starts "$v/VTS_02_1.VOB" | grep -c '^0:1,3$')" -ge 5 ]
}

fixture dvd_disc dvd_disc \
  "DVD folder (dvdauthor): two title sets, titles of 3, 3 (cells 1,2,1), 5, 1 and 2 (cells 2,1) chapters; open GOPs, chapters at GOP starts; audio en/de/fr/es as 0x80/0xC0/0xA0/0x81; sub-picture en on 0x20" \
  "vts-scan: languages, formats, audio control words, cell frames 28/30/32, patched cell orders; ffprobe: stream ids 0x80 0xa0 0x1c0 0x81 0x20 (dvd_subtitle); open GOPs"

# PAL DVD-like: 720x576 25 fps interlaced tff; the window opens it after NTSC.
fixture vob_pal vob_pal.vob \
  "DVD program stream, PAL: 2048-byte MPEG-2 packs, MPEG-2 720x576 25 fps interlaced tff, AC-3 2/0 192k 48 kHz on substream 0x80, 1 s" \
  "fixture_tool ps-scan: all packs MPEG-2 at 2048 multiples, bd:80 packets; ffprobe: 720x576, 25/1 fps, field order tt, ac3 2 ch 192000"
gen_vob_pal() {
  ff -f lavfi -i "$(fields 720 576 50 1 tff)" -f lavfi -i "$(tone 1 1000)" \
    -threads 1 -target pal-dvd -aspect 4:3 -flags +ildct+ilme -top 1 -b:v 2500k -maxrate 6000k -c:a ac3 -b:a 192k -ac 2 "$1"
}
check_vob_pal() {
  local j; j=$(ft ps-scan "$1")
  jq_true "$j" 'j["packs"]["mpeg2"] > 0 and j["packs"]["mpeg1"] == 0 and j["packs"]["unaligned"] == 0' &&
  jq_true "$j" "j['mpeg2_pes'].get('e0', 0) > 0 and j['mpeg2_pes'].get('bd:80', 0) > 0" &&
  expect_stream "$1" v:0 codec_name mpeg2video && expect_stream "$1" v:0 width 720 &&
  expect_stream "$1" v:0 height 576 && expect_stream "$1" v:0 r_frame_rate 25/1 &&
  expect_stream "$1" v:0 field_order tt && check_audio "$1" a:0 0x80 ac3 2 192000
}

# 24-bit LPCM as FFmpeg muxes it: packets end after any sample frame, so
# with groups of 12 bytes about every other one begins inside a group, and
# every header says 7 frames with the first at the first sample byte. A GOP
# of 6 gives range starts at both kinds of packet.
fixture vob_lpcm24_ffmpeg vob_lpcm24_ffmpeg.vob \
  "DVD program stream, GOP of 6, with 24-bit LPCM (pcm_dvd from s32, 48 kHz stereo: 0.6 sin 997.5 Hz | 0.4 sin 1503.25 Hz) on substream 0xA0 as FFmpeg's muxer writes it, 1.5 s" \
  "ffprobe: id 0xa0 pcm_dvd 2 ch 24 bit; lpcm-scan: packets that begin inside a group, headers whose frame counts and pointers do not match the frames"
gen_vob_lpcm24_ffmpeg() {
  ff $(dvd_inputs 1.5) -f lavfi -i "aevalsrc=0.6*sin(2*PI*997.5*t)|0.4*sin(2*PI*1503.25*t):s=48000:d=1.5" $DVD_V -g 6 \
    -c:a pcm_dvd -sample_fmt s32 "$1"
}
check_lpcm_scan() {  # FILE BITS DVD_POINTERS(True|False)
  local j; j=$(ft lpcm-scan "$1")
  jq_true "$j" "j['bits'] == $2 and j['channels'] == 2 and j['packets'] > 100 and j['inside_group'] > 10 and j['dvd_pointers'] == $3"
}
check_vob_lpcm24_ffmpeg() {
  check_vob "$1" bd:a0 0xa0 pcm_dvd 2 && expect_stream "$1" a:0 bits_per_raw_sample 24 && check_lpcm_scan "$1" 24 False
}

# ffmpeg's TS muxer writes the DVB SDT on PID 0x11; replaced by null packets.
fixture ts_default_pids ts_default_pids.ts \
  "transport stream, MPEG-2 video 352x240 29.97 on PID 0x11, AC-3 2/0 192k on PID 0x14 (private stream 1 PES), PAT/PMT, no SDT, 1 s" \
  "fixture_tool ts-scan: 188-byte sync, PID 0x11 units all video PES (e0), PID 0x14 units all private stream 1 (bd); ffprobe: ids 0x11 mpeg2video, 0x14 ac3"
gen_ts_default_pids() {
  ff -f lavfi -i "$(film 352 240 30000/1001 1)" -f lavfi -i "$(tone 1 1000)" -threads 1 -c:v mpeg2video -b:v 1500k -bf 2 \
    -c:a ac3 -b:a 192k -ac 2 -streamid 0:0x11 -streamid 1:0x14 -f mpegts "$1.raw"
  is "expected an SDT on PID 0x11 to strip" [ "$(ft strip-sdt "$1.raw" "$1" 0x11)" -gt 0 ] &&
  rm -f "$1.raw"
}
check_ts_default_pids() {
  local j; j=$(ft ts-scan "$1")
  jq_true "$j" 'set(j["unit_starts"]) == {"0/psi_00", "1000/psi_02", "11/pes_e0", "14/pes_bd"}' &&
  jq_true "$j" 'set(j["pids"]) <= {"0", "1000", "11", "14", "1fff"}' &&
  expect_stream "$1" v:0 id 0x11 && expect_stream "$1" v:0 codec_name mpeg2video &&
  check_audio "$1" a:0 0x14 ac3 2 192000
}

fixture ts_other_pids ts_other_pids.ts \
  "transport stream with ffmpeg's own PIDs: video 0x100, AC-3 0x101; PID 0x11 carries only the DVB SDT, nothing on 0x14; 1 s" \
  "ts-scan: video PES on 0x100, private stream 1 on 0x101, only SDT sections (table 0x42) on 0x11, no 0x14; ffprobe ids"
gen_ts_other_pids() {
  ff -f lavfi -i "$(film 352 240 30000/1001 1)" -f lavfi -i "$(tone 1 1000)" -threads 1 -c:v mpeg2video -b:v 1500k -bf 2 \
    -c:a ac3 -b:a 192k -ac 2 -f mpegts "$1"
}
check_ts_other_pids() {
  local j; j=$(ft ts-scan "$1")
  jq_true "$j" 'j["unit_starts"].get("100/pes_e0", 0) > 0 and j["unit_starts"].get("101/pes_bd", 0) > 0' &&
  jq_true "$j" '"14" not in j["pids"] and [k for k in j["unit_starts"] if k.startswith("11/")] == ["11/psi_42"]' &&
  expect_stream "$1" v:0 id 0x100 && expect_stream "$1" a:0 id 0x101
}

fixture mpeg1_system mpeg1_system.mpg \
  "MPEG-1 system stream: MPEG-1 pack and packet headers, MPEG-1 video 352x240 + MP2 on 0xC0, 1 s" \
  "ps-scan: every pack header and video/audio packet header is MPEG-1 style (no '10' marker); ffprobe: mpeg1video"
gen_mpeg1_system() {
  ff -f lavfi -i "$(film 352 240 30000/1001 1)" -f lavfi -i "$(tone 1 1000)" -threads 1 -c:v mpeg1video -b:v 1000k \
    -c:a mp2 -b:a 128k -f mpeg "$1"
}
check_mpeg1_system() {
  local j; j=$(ft ps-scan "$1")
  jq_true "$j" 'j["packs"]["mpeg1"] > 0 and j["packs"]["mpeg2"] == 0 and not j["mpeg2_pes"] and j["mpeg1_pes"].get("e0", 0) > 0' &&
  expect_stream "$1" v:0 codec_name mpeg1video
}

# --- raw AC-3

fixture ac3_5_1_448k ac3_5_1_448k.ac3 \
  "raw AC-3, 3/2 + LFE (acmod 7, lfeon; ffmpeg calls it 5.1(side)), 448 kbit/s, 48 kHz, 1 s, a different tone per channel (L 440, C 550, R 660, LFE 60, Ls 770, Rs 880 Hz)" \
  "ffprobe: ac3 6 ch layout 5.1(side), 448000, 48000 Hz"
gen_ac3_5_1_448k() { ff -f lavfi -i "$(tones51 1)" -c:a ac3 -b:a 448k -f ac3 "$1"; }
check_ac3_5_1_448k() { check_audio "$1" a:0 "" ac3 6 448000 && expect_stream "$1" a:0 channel_layout "5.1(side)"; }

fixture ac3_2_0_192k ac3_2_0_192k.ac3 \
  "raw AC-3, 2/0 stereo, 192 kbit/s, 48 kHz, 1 s, 1 kHz sine" \
  "ffprobe: ac3 2 ch stereo, 192000, 48000 Hz"
gen_ac3_2_0_192k() { ff -f lavfi -i "$(tone 1 1000)" -ac 2 -c:a ac3 -b:a 192k -f ac3 "$1"; }
check_ac3_2_0_192k() { check_audio "$1" a:0 "" ac3 2 192000 && expect_stream "$1" a:0 channel_layout stereo; }

# --- sub-pictures and closed captions
# The pictures' luminance counts them (16 + 4 * (n mod 55)), so a frame
# served tells which source picture it shows.

counted() {  # W H RATE SECONDS
  echo "color=c=black:s=$1x$2:r=$3:d=$4,format=yuv420p,geq=lum=16+4*mod(N\,55):cb=128:cr=128"
}
spu_box() {  # OUT W H X Y BOX_W BOX_H: white on black (black is transparent to spumux)
  ff -f lavfi -i "color=c=black:s=$2x$3,drawbox=x=$4:y=$5:w=$6:h=$7:color=white:t=fill" -frames:v 1 -pix_fmt rgb24 "$1"
}
spu_xml() {  # OUT then START END IMAGE FORCE... for each unit
  local out=$1; shift
  { echo "<subpictures><stream>"
    while [ $# -ge 4 ]; do
      echo "<spu start=\"$1\" end=\"$2\" image=\"$3\" transparent=\"000000\" force=\"$4\"/>"
      shift 4
    done
    echo "</stream></subpictures>"; } >"$out"
}
subtitle_events() {  # FILE STREAM -> start times of the decoded events, one a line
  ffprobe -v error -select_streams "$2" -show_frames -show_entries frame=pts_time,num_rects -of csv=p=0 "$1" |
    awk -F, '$2 > 0 { print $1 }'
}

fixture vob_subs vob_subs.vob \
  "DVD program stream, 352x240 29.97 interlaced, 4 s, pictures counted in luminance; sub-picture 0x20 (spumux): 0.5-1.5 s box 200x30 at 40,180, 2.0-3.2 s forced box 100x20 at 60,20; 0x21: 1.0-2.5 s box 80x40 at 200,100" \
  "ffprobe: dvd_subtitle streams 0x20 with 2 visible events, 0x21 with 1"
# A counted 4 s DVD stream, 352x240, with two sub-picture streams (spumux):
# 0x20 shows IMAGE_A from 0.5 to 1.5 s and a box 100x20 at 60,20 from 2.0
# to 3.2 s (forced when FORCE_B is yes); 0x21 a box 80x40 at 200,100 from 1.0
# to 2.5 s.
counted_subs_vob() {  # OUT IMAGE_A FORCE_B
  local w; w=$(dirname "$1")
  ff -f lavfi -i "$(counted 352 240 30000/1001 4.004)" $DISC_V -an "$w/subs_v.mpg"
  spu_box "$w/subs_b.png" 352 240 60 20 100 20
  spu_box "$w/subs_c.png" 352 240 200 100 80 40
  spu_xml "$w/subs_0.xml" 00:00:00.50 00:00:01.50 "$2" no 00:00:02.00 00:00:03.20 "$w/subs_b.png" "$3"
  spu_xml "$w/subs_1.xml" 00:00:01.00 00:00:02.50 "$w/subs_c.png" no
  spumux -s 0 "$w/subs_0.xml" <"$w/subs_v.mpg" >"$w/subs_a.mpg" 2>"$w/spumux0.log"
  spumux -s 1 "$w/subs_1.xml" <"$w/subs_a.mpg" >"$1" 2>"$w/spumux1.log"
}
gen_vob_subs() {
  spu_box "$(dirname "$1")/subs_a.png" 352 240 40 180 200 30
  counted_subs_vob "$1" "$(dirname "$1")/subs_a.png" yes
}
check_vob_subs() {
  expect_stream "$1" s:0 id 0x20 && expect_stream "$1" s:1 id 0x21 &&
  is "stream 0x20 lacks its two events" [ "$(subtitle_events "$1" s:0 | wc -l)" = 2 ] &&
  is "stream 0x21 lacks its event" [ "$(subtitle_events "$1" s:1 | wc -l)" = 1 ]
}

fixture vob_subs_film vob_subs_film.vob \
  "DVD program stream (mpeg2enc 3:2 pulldown, mplex), 352x480 film at 23.976 with repeat_first_field, 96 pictures counted in luminance; sub-picture 0x20 (spumux): 1.0-2.0 s box 200x30 at 40,400, 2.5-3.5 s box 100x20 at 60,20" \
  "ffprobe: repeat_pict 1 on half the pictures, dvd_subtitle 0x20 with 2 visible events"
gen_vob_subs_film() {
  local w; w=$(dirname "$1")
  y4m "$(counted 352 480 24000/1001 4.004)" | m2e -F 1 -p -n n -R 2 -b 2500 -o "$w/film.m2v"
  mplex -v 0 -f 8 -o "$w/film_v.mpg" "$w/film.m2v"
  spu_box "$w/film_a.png" 352 480 40 400 200 30
  spu_box "$w/film_b.png" 352 480 60 20 100 20
  spu_xml "$w/film.xml" 00:00:01.00 00:00:02.00 "$w/film_a.png" no 00:00:02.50 00:00:03.50 "$w/film_b.png" no
  spumux -s 0 "$w/film.xml" <"$w/film_v.mpg" >"$1" 2>"$w/spumux.log"
}
check_vob_subs_film() {
  expect_stream "$1" s:0 id 0x20 &&
  is "no repeated fields" [ "$(ffprobe -v error -select_streams v -show_entries frame=repeat_pict -of csv=p=0 "$1" | grep -c '^1')" -ge 40 ] &&
  is "stream 0x20 lacks its two events" [ "$(subtitle_events "$1" s:0 | wc -l)" = 2 ]
}

# Stripes one pixel wide make a unit of several kilobytes: it spans packs
# in a program stream and packets in a transport stream.
spu_stripes() {  # OUT W H X Y BOX_W BOX_H
  local on="255*mod(X\\,2)*between(X\\,$4\\,$(($4 + $6 - 1)))*between(Y\\,$5\\,$(($5 + $7 - 1)))"
  ff -f lavfi -i "color=c=black:s=$2x$3,format=rgb24,geq=r=$on:g=$on:b=$on" -frames:v 1 -pix_fmt rgb24 "$1"
}
fixture vob_subs_striped vob_subs_striped.vob \
  "DVD program stream, 352x240 29.97 interlaced, 4 s, pictures counted in luminance; sub-picture 0x20 (spumux): 0.5-1.5 s box 200x60 at 40,150 of one-pixel stripes (a unit of several packs), 2.0-3.2 s box 100x20 at 60,20; 0x21: 1.0-2.5 s box 80x40 at 200,100" \
  "ffprobe: dvd_subtitle 0x20 with 2 visible events, the first over 4 kB, 0x21 with 1"
gen_vob_subs_striped() {
  spu_stripes "$(dirname "$1")/stripes.png" 352 240 40 150 200 60
  counted_subs_vob "$1" "$(dirname "$1")/stripes.png" no
}
check_vob_subs_striped() {
  expect_stream "$1" s:0 id 0x20 && expect_stream "$1" s:1 id 0x21 &&
  is "stream 0x20 lacks its two events" [ "$(subtitle_events "$1" s:0 | wc -l)" = 2 ] &&
  is "stream 0x21 lacks its event" [ "$(subtitle_events "$1" s:1 | wc -l)" = 1 ] &&
  is "the striped unit is not over 4 kB" [ "$(ffprobe -v error -select_streams s:0 -show_entries packet=size -of csv=p=0 "$1" | sed -n 1p)" -gt 4096 ]
}

# A disc of one title set whose pictures are numbered in luminance (16 + 2n,
# unique over its 90 pictures), closed GOPs of 13, chapters (cells) of 26,
# 26 and 38 pictures; sub-picture 0x20 (en): 0.5-1.5 s (across cells 1 and 2) and
# 2.2-2.8 s (in cell 3). Title 1 plays the cells in order, title 2 plays
# cells 1, 2, 1 (a replayed cell), title 3 cells 3, 1, 2.
fixture dvd_subs_disc dvd_subs_disc \
  "DVD folder (dvdauthor): 352x240 29.97, 90 pictures numbered in luminance (16 + 2n), closed GOPs of 13, chapters of 26, 26 and 38; sub-picture 0x20 (spumux, en): 0.5-1.5 s box 200x30 at 40,180, 2.2-2.8 s box 100x20 at 60,20; titles playing cells 1,2,3 / 1,2,1 / 3,1,2" \
  "vts-scan: cell orders and frames 26/26/38; ffprobe: dvd_subtitle 0x20 with 2 visible events in the VOB"
gen_dvd_subs_disc() {
  local w; w=$(dirname "$1")
  ff -f lavfi -i "color=c=black:s=352x240:r=30000/1001:d=3.003,format=yuv420p,geq=lum=16+2*N:cb=128:cr=128" \
    $DISC_V -flags +cgop -an "$w/v.mpg"
  spu_box "$w/a.png" 352 240 40 180 200 30
  spu_box "$w/b.png" 352 240 60 20 100 20
  spu_xml "$w/s.xml" 00:00:00.50 00:00:01.50 "$w/a.png" no 00:00:02.20 00:00:02.80 "$w/b.png" no
  spumux -s 0 "$w/s.xml" <"$w/v.mpg" >"$w/a.mpg" 2>"$w/spumux.log"
  cat >"$w/disc.xml" <<EOF
<dvdauthor dest="$1">
 <vmgm><menus><video format="ntsc"/></menus></vmgm>
 <titleset>
  <titles>
   <video format="ntsc" aspect="4:3"/>
   <subpicture lang="en"/>
   <pgc><vob file="$w/a.mpg" chapters="0,0.867,1.735"/></pgc>
   <pgc><vob file="$w/a.mpg" chapters="0,0.867,1.735"/></pgc>
   <pgc><vob file="$w/a.mpg" chapters="0,0.867,1.735"/></pgc>
  </titles>
 </titleset>
</dvdauthor>
EOF
  VIDEO_FORMAT=NTSC dvdauthor -x "$w/disc.xml" >"$w/dvdauthor.log" 2>&1
  ft vts-cells "$1/VIDEO_TS/VTS_01_0.IFO" 2 1,2,1
  ft vts-cells "$1/VIDEO_TS/VTS_01_0.IFO" 3 3,1,2
}
check_dvd_subs_disc() {
  local v=$1/VIDEO_TS j
  j=$(ft vts-scan "$v/VTS_01_0.IFO") &&
  jq_true "$j" '[c["frames"] for c in j["pgcs"][0]["cells"]] == [26, 26, 38]' &&
  jq_true "$j" '[[c["cell"] for c in p["cells"]] for p in j["pgcs"]] == [[1, 2, 3], [1, 2, 1], [3, 1, 2]]' &&
  expect_stream "$v/VTS_01_1.VOB" s:0 id 0x20 &&
  is "stream 0x20 lacks its two events" [ "$(subtitle_events "$v/VTS_01_1.VOB" s:0 | wc -l)" = 2 ]
}

# Captions: tools/cc_fixture.py puts one first-field pair per picture into the
# user data (a pop-on caption shown from picture 22 to 60, then roll-up lines).
cc_es() {  # OUT LAYOUT
  ff -f lavfi -i "$(counted 352 240 30000/1001 4.004)" -threads 1 -c:v mpeg2video -g 15 -bf 2 -b:v 1500k \
    -f mpeg2video "$(dirname "$1")/cc_$2_plain.m2v"
  python3 "$TOOLS/cc_fixture.py" "$2" "$(dirname "$1")/cc_$2_plain.m2v" "$1"
}
check_cc_es() {  # FILE
  local srt; srt=$(ff -f lavfi -i "movie=$1[out0+subcc]" -map 0:1 -f srt -)
  is "ffmpeg finds no HELLO WORLD caption" grep -q "HELLO WORLD" <<<"$srt" &&
  is "ffmpeg finds no roll-up line" grep -q "LINE TWO" <<<"$srt"
}
fixture es_cc_dvd es_cc_dvd.m2v \
  "ES 352x240 29.97, GOPs of 15, EIA-608 CC1 in GOP user data (DVD layout \"CC\" 01 F8): pop-on HELLO WORLD, roll-up LINE ONE, LINE TWO" \
  "ffmpeg's 608 decoder (lavfi movie subcc) reads the captions"
gen_es_cc_dvd() { cc_es "$1" dvd; }
check_es_cc_dvd() { check_cc_es "$1"; }
fixture es_cc_atsc es_cc_atsc.m2v \
  "ES 352x240 29.97, GOPs of 15, EIA-608 CC1 in picture user data (ATSC A/53 GA94 cc_data): pop-on HELLO WORLD, roll-up LINE ONE, LINE TWO" \
  "ffmpeg's 608 decoder (lavfi movie subcc) reads the captions"
gen_es_cc_atsc() { cc_es "$1" atsc; }
check_es_cc_atsc() { check_cc_es "$1"; }

# Tiny pictures: GOPs lie within two blocks of one another (their lines list
# the same block) and the last one begins in the last blocks of the file,
# where a run over the whole input must not end.
tiny_gops() {  # OUT FORMAT SIZE SECONDS GOP
  ff -f lavfi -i "$(film $3 $3 25 $4)" -threads 1 -c:v mpeg2video -b:v 200k -g $5 -bf 2 -f $2 "$1"
}
check_tiny_gops() {  # FILE FRAMES
  local last; last=$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().rfind(b"\0\0\1\xb8"))' "$1")
  is "not $2 pictures" [ "$(frame_count "$1")" = "$2" ] &&
  is "no GOP header within two blocks of the one before" python3 -c 'import re, sys
g = [m.start() for m in re.finditer(b"\0\0\1\xb8", open(sys.argv[1], "rb").read())]
sys.exit(not any(b - a < 4096 for a, b in zip(g, g[1:])))' "$1" &&
  is "the last GOP does not begin in the last two blocks" [ "$last" -ge $(( $(size_of "$1") - 4096 )) ]
}
fixture vob_tiny_gops vob_tiny_gops.vob \
  "program stream, MPEG-2 32x32 25 fps, GOPs of 12 (several within two blocks), 30 pictures, the last GOP in the last two blocks" \
  "ffprobe: 30 pictures; byte walk: GOP headers within two blocks of one another, the last one in the last 4096 bytes"
gen_vob_tiny_gops() { tiny_gops "$1" vob 32 1.2 12; }
check_vob_tiny_gops() { check_tiny_gops "$1" 30; }
fixture es_tiny_gops es_tiny_gops.m2v \
  "ES, MPEG-2 16x16 25 fps, GOPs of up to 5 (several within two blocks), 50 pictures, the last GOP in the last two blocks" \
  "ffprobe: 50 pictures; byte walk: GOP headers within two blocks of one another, the last one in the last 4096 bytes"
gen_es_tiny_gops() { tiny_gops "$1" mpeg2video 16 2 5; }
check_es_tiny_gops() { check_tiny_gops "$1" 50; }
fixture ts_tiny_gops ts_tiny_gops.ts \
  "transport stream (video on PID 0x100), MPEG-2 16x16 25 fps, GOPs of up to 8 (several within two blocks), 40 pictures, the last GOP in the last two blocks" \
  "ffprobe: 40 pictures; byte walk: GOP headers within two blocks of one another, the last one in the last 4096 bytes"
gen_ts_tiny_gops() { tiny_gops "$1" mpegts 16 1.6 8; }
check_ts_tiny_gops() { check_tiny_gops "$1" 40; }

# A title of three angles (tools/dvd_angles.py makes dvdauthor's cells one
# angle block): chapter 1 one cell, chapter 2 the angle block (each angle
# its own brightness, open GOPs, interleaved in units of two VOBUs), chapter
# 3 one cell; 60 frames each. Beside it, dvd_angles.plain.vob: the title
# set's VOB before interleaving (cells A, angle 1, 2, 3, B one after another).
fixture dvd_angles dvd_angles \
  "DVD folder, one title of 3 angles: chapters of 60 frames (a cell, an angle block of brightness -0.2/0/+0.2 and tones 600/800/1000 Hz, a cell of 600 Hz), the block interleaved in units of 2 VOBUs, navigation packs and IFO tables rewritten to say so; dvd_angles.plain.vob is the VOB before" \
  "vts-scan: 3 programs, 5 cells of 60 frames, the angle cells' sectors overlapping, chain time 180; the interleaved VOB holds the plain VOB's packs (all but the navigation packs) rearranged"
gen_dvd_angles() {
  local w k=0 b; w=$(dirname "$1")
  disc_mpg "$w/a.mpg" 2.002 0 4:3 -flags +cgop
  disc_mpg "$w/b.mpg" 2.002 120 4:3 -flags +cgop
  for b in -0.2 0.0 0.2; do
    k=$((k + 1))
    ff -f lavfi -i "testsrc2=s=352x240:r=30000/1001,scroll=h=0.004:v=0.002,eq=brightness=$b,trim=duration=2.002" \
      -f lavfi -i "$(tone 2.002 $((400 + 200 * k)))" -map 0 -map 1 $DISC_V -aspect 4:3 -c:a ac3 -b:a 96k -ac 2 "$w/x$k.mpg"
  done
  cat >"$w/angles.xml" <<EOF
<dvdauthor dest="$1">
 <vmgm><menus><video format="ntsc"/></menus></vmgm>
 <titleset>
  <titles>
   <video format="ntsc" aspect="4:3"/>
   <audio lang="en"/>
   <pgc>
    <vob file="$w/a.mpg" chapters="0"/>
    <vob file="$w/x1.mpg" chapters="0"/>
    <vob file="$w/x2.mpg"><cell start="0" chapter="0" program="0"/></vob>
    <vob file="$w/x3.mpg"><cell start="0" chapter="0" program="0"/></vob>
    <vob file="$w/b.mpg" chapters="0"/>
   </pgc>
  </titles>
 </titleset>
</dvdauthor>
EOF
  VIDEO_FORMAT=NTSC dvdauthor -x "$w/angles.xml" >"$w/dvdauthor.log" 2>&1
  python3 "$TOOLS/dvd_angles.py" "$1/VIDEO_TS" 1 2 3 2 "$1.plain.vob"
}
check_dvd_angles() {
  local j
  j=$(ft vts-scan "$1/VIDEO_TS/VTS_01_0.IFO") &&
  jq_true "$j" '[p["programs"] for p in j["pgcs"]] == [3] and j["pgcs"][0]["time"] == 180' &&
  jq_true "$j" '[c["frames"] for c in j["pgcs"][0]["cells"]] == [60] * 5' &&
  jq_true "$j" 'all(c["first"] < d["last"] and d["first"] < c["last"] for c, d in zip(j["pgcs"][0]["cells"][1:3], j["pgcs"][0]["cells"][2:4]))' &&
  python3 -c 'import sys
a, b = (open(f, "rb").read() for f in sys.argv[1:])
packs = lambda d: sorted(d[i:i + 2048] for i in range(0, len(d), 2048) if d[i + 14:i + 18] != b"\0\0\1\xbb")
sys.exit(0 if len(a) == len(b) and a != b and packs(a) == packs(b) else 1)' "$1/VIDEO_TS/VTS_01_1.VOB" "$1.plain.vob" ||
    fail "the interleaved VOB is not the plain one's packs rearranged"
}

PHASE1=("${NAMES[@]}")

# --- derived from the fixtures above (second phase)

for bits in 24 20; do
  fixture vob_lpcm$bits vob_lpcm$bits.vob \
    "vob_lpcm24_ffmpeg with its LPCM packets refilled with $bits-bit stereo (0.6 sin 997.5 Hz | 0.4 sin 1503.25 Hz) in DVD groups, marked $bits-bit, headers as a DVD muxer writes them: frames that begin in the packet, the pointer to the first, its frame number, its PTS" \
    "ffprobe: pcm_dvd 2 ch $bits bit; lpcm-scan: packets that begin inside a group, every frame count and pointer matching the frames" vob_lpcm24_ffmpeg
done
gen_vob_lpcm24() { ft lpcm-dvd "$OUT/vob_lpcm24_ffmpeg.vob" "$1" 24; }
gen_vob_lpcm20() { ft lpcm-dvd "$OUT/vob_lpcm24_ffmpeg.vob" "$1" 20; }
check_vob_lpcm24() { expect_stream "$1" a:0 bits_per_raw_sample 24 && check_lpcm_scan "$1" 24 True; }
check_vob_lpcm20() { expect_stream "$1" a:0 bits_per_raw_sample 20 && check_lpcm_scan "$1" 20 True; }

fixture ts_cc_atsc ts_cc_atsc.ts \
  "transport stream (ffmpeg -c copy -f mpegts of es_cc_atsc, time stamps generated at 29.97): video on PID 0x100 with the ES's A/53 captions in its picture user data" \
  "ffmpeg's 608 decoder (lavfi movie subcc) reads the captions; ffprobe: the ES's frame count" es_cc_atsc
gen_ts_cc_atsc() { ff -fflags +genpts -r 30000/1001 -i "$OUT/es_cc_atsc.m2v" -c copy -f mpegts "$1"; }
check_ts_cc_atsc() {
  check_cc_es "$1" && is "not the ES's frames" [ "$(frame_count "$1")" = "$(frame_count "$OUT/es_cc_atsc.m2v")" ]
}

# The sub-pictures of vob_subs_striped in transport streams, both ways they
# come: as ffmpeg's muxer writes a dvd_subtitle stream (private stream 1
# PES of stream type 0x06 holding the unit alone, one PID a stream), and as
# the program stream's PES packets carried whole (substream byte first).
fixture ts_subs_ffmpeg ts_subs_ffmpeg.ts \
  "transport stream (ffmpeg -c copy -f mpegts of vob_subs_striped): video on PID 0x100, sub-pictures 0x20 and 0x21 on PIDs 0x101 and 0x102 as private stream 1 PES (stream type 0x06) without a substream byte" \
  "ts-scan: PES bd on 0x101 and 0x102, their first payload the unit's size; ffprobe: the VOB's video frame count" vob_subs_striped
gen_ts_subs_ffmpeg() { ff -i "$OUT/vob_subs_striped.vob" -map 0:v -map 0:s -c copy -f mpegts "$1"; }
check_ts_subs() {  # FILE PID0 PES0 PID1 FIRST0: the PIDs' PES counts, the first payload bytes of PID0
  local j; j=$(ft ts-scan "$1")
  jq_true "$j" "j['unit_starts'].get('$2/pes_bd', 0) == $3 and j['unit_starts'].get('$4/pes_bd', 0) == 1" &&
  jq_true "$j" "j['first_payload']['$2'].startswith('$5')" &&
  is "not the VOB's frames" [ "$(frame_count "$1")" = "$(frame_count "$OUT/vob_subs_striped.vob")" ]
}
check_ts_subs_ffmpeg() {
  local size; size=$(ffprobe -v error -select_streams s:0 -show_entries packet=size -of csv=p=0 "$OUT/vob_subs_striped.vob" | sed -n 1p)
  check_ts_subs "$1" 101 2 102 "$(printf %04x "$size")"
}
fixture ts_subs_pes ts_subs_pes.ts \
  "transport stream (tools/fixture_tool.py ps-to-ts of vob_subs_striped): video on PID 0x100, sub-pictures 0x20 and 0x21 as the VOB's PES packets whole (substream byte 0x20/0x21 first) on PIDs 0x120 and 0x121, stream type 0x06" \
  "ts-scan: PES bd on 0x120 (4: the striped unit in three) and 0x121, the first payload byte 0x20; ffprobe: the VOB's video frame count" vob_subs_striped
gen_ts_subs_pes() { ft ps-to-ts "$OUT/vob_subs_striped.vob" "$1"; }
check_ts_subs_pes() { check_ts_subs "$1" 120 4 121 20; }

fixture vob_nav vob_nav.vob \
  "vob_ac3 with ids in every DSI: vob_idn=0x0123 (291) at DSI payload bytes 25-26, cell id = nav pack ordinal 1,2,3,... at bytes 27-28" \
  "ps-scan: DSI ids [291,1], [291,2], ... in order, every nav pack has PCI and DSI" vob_ac3
gen_vob_nav() { ft navpatch "$OUT/vob_ac3.vob" "$1" 0x0123; }
check_vob_nav() {
  local j; j=$(ft ps-scan "$1")
  jq_true "$j" 'len(j["dsi_ids"]) >= 2 and j["dsi_ids"] == [[291, k + 1] for k in range(len(j["dsi_ids"]))]' &&
  jq_true "$j" 'list(j["ps2_per_pack"]) == ["2"]'
}

fixture vob_nav_lone_pci vob_nav_lone_pci.vob \
  "like vob_nav, but from the 2nd nav pack on the DSI packet is a padding packet: the first nav pack carries vob 291 cell 1, the later ones a PCI packet only" \
  "ps-scan: exactly one DSI ([291,1]); later nav packs have one private stream 2 packet" vob_ac3
gen_vob_nav_lone_pci() { ft navpatch "$OUT/vob_ac3.vob" "$1" 0x0123 2; }
check_vob_nav_lone_pci() {
  local j; j=$(ft ps-scan "$1")
  jq_true "$j" 'j["dsi_ids"] == [[291, 1]] and j["ps2_per_pack"].get("2") == 1 and j["ps2_per_pack"].get("1", 0) >= 1'
}

fixture split_aligned split_aligned \
  "vob_ac3 cut into split_aligned/VTS_01_1.VOB, _2, _3 at 2048-byte pack boundaries (block counts n/3 and 2n/3)" \
  "concatenation equals vob_ac3.vob byte for byte; the first two sizes are multiples of 2048" vob_ac3
gen_split_aligned() {
  local n=$(( $(size_of "$OUT/vob_ac3.vob") / 2048 ))
  mkdir -p "$1" &&
  ft split "$OUT/vob_ac3.vob" "$1" VTS_01_%d.VOB $(( n / 3 * 2048 )) $(( 2 * n / 3 * 2048 ))
}
check_split_aligned() {
  is "parts differ from the source" cmp -s <(cat "$1"/VTS_01_{1,2,3}.VOB) "$OUT/vob_ac3.vob" &&
  is "a cut is off a block boundary" [ $(( $(size_of "$1/VTS_01_1.VOB") % 2048 + $(size_of "$1/VTS_01_2.VOB") % 2048 )) = 0 ]
}

fixture split_unaligned split_unaligned \
  "vob_ac3 cut into split_unaligned/VTS_01_1.VOB, _2, _3 off block boundaries: file 1 ends inside the start code of a video packet (00 00 | 01 E0 ...), file 2 ends 1000 bytes into a video pack" \
  "concatenation equals vob_ac3.vob; no size is a multiple of 2048; file 1 ends in 00 00 and file 2 starts with 01 E0" vob_ac3
gen_split_unaligned() {
  local npk a b
  npk=$(ft ps-scan "$OUT/vob_ac3.vob" | python3 -c 'import json,sys; print(json.load(sys.stdin)["streams"]["e0"])')
  a=$(ft video-pack-offset "$OUT/vob_ac3.vob" $(( npk / 3 ))) &&
  b=$(ft video-pack-offset "$OUT/vob_ac3.vob" $(( 2 * npk / 3 ))) &&
  mkdir -p "$1" &&
  ft split "$OUT/vob_ac3.vob" "$1" VTS_01_%d.VOB $((a + 16)) $((b + 1000))
}
check_split_unaligned() {
  is "parts differ from the source" cmp -s <(cat "$1"/VTS_01_{1,2,3}.VOB) "$OUT/vob_ac3.vob" &&
  is "a cut is on a block boundary" [ $(( $(size_of "$1/VTS_01_1.VOB") % 2048 )) != 0 -a $(( $(size_of "$1/VTS_01_2.VOB") % 2048 )) != 0 ] &&
  is "file 1 does not end in 00 00" [ "$(tail -c 2 "$1/VTS_01_1.VOB" | hex)" = 0000 ] &&
  is "file 2 does not start with 01 e0" [ "$(head -c 2 "$1/VTS_01_2.VOB" | hex)" = 01e0 ]
}

fixture es_open_gop_start es_open_gop_start.m2v \
  "es_open_gop from its second sequence header on: the stream begins with an open GOP whose leading B-pictures refer to a picture that is not there" \
  "trace: first GOP header closed_gop=0, coding order after it I then B" es_open_gop
gen_es_open_gop_start() { ft from-startcode "$OUT/es_open_gop.m2v" "$1" 0xB3 2; }
check_es_open_gop_start() { is "does not start with an open GOP" [ "$(gop_starts "$1" | sed -n 1p)" = "0:1,3" ]; }

fixture es_truncated es_truncated.m2v \
  "es_progressive cut at 60% of its size, in the middle of slice data" \
  "the last start code before the cut is a slice start code; fewer pictures decode than from es_progressive" es_progressive
gen_es_truncated() { head -c $(( $(size_of "$OUT/es_progressive.m2v") * 6 / 10 )) "$OUT/es_progressive.m2v" >"$1"; }
check_es_truncated() {
  local last
  last=$(ft last-code "$1") &&
  is "last start code $last is not a slice" [ $(( 16#$last )) -ge 1 -a $(( 16#$last )) -le 175 ] &&
  is "as many pictures as the whole stream" [ "$(frame_count "$1")" -lt "$(frame_count "$OUT/es_progressive.m2v")" ]
}

fixture vob_truncated vob_truncated.vob \
  "vob_ac3 cut 1000 bytes into a block in its middle, so the last packet is incomplete" \
  "ps-scan: last packet runs past the end; size not a multiple of 2048" vob_ac3
gen_vob_truncated() {
  head -c $(( $(size_of "$OUT/vob_ac3.vob") / 4096 * 2048 + 1000 )) "$OUT/vob_ac3.vob" >"$1"
}
check_vob_truncated() {
  jq_true "$(ft ps-scan "$1")" 'j["truncated_packet"] and j["size"] % 2048 == 1000'
}

fixture ts_truncated ts_truncated.ts \
  "ts_default_pids cut 100 bytes into a 188-byte packet in its middle" \
  "size mod 188 is 100 and the cut packet starts with the sync byte" ts_default_pids
gen_ts_truncated() { head -c $(( $(size_of "$OUT/ts_default_pids.ts") / 376 * 188 + 100 )) "$OUT/ts_default_pids.ts" >"$1"; }
check_ts_truncated() {
  is "size mod 188 is not 100" [ $(( $(size_of "$1") % 188 )) = 100 ] &&
  is "cut packet lacks its sync byte" [ "$(tail -c 100 "$1" | head -c 1 | hex)" = 47 ]
}

fixture garbage garbage.bin \
  "65536 pseudo-random bytes (Python random, seed 1): no MPEG sequence header, pack header or 188-spaced sync" \
  "no 00 00 01 B3 / 00 00 01 BA in the bytes; size 65536"
gen_garbage() { ft garbage "$1" 65536 1; }
check_garbage() {
  is "size is not 65536" [ "$(size_of "$1")" = 65536 ] &&
  is "garbage holds a sequence header code" [ "$(ft find "$1" 000001b3)" = -1 ] &&
  is "garbage holds a pack start code" [ "$(ft find "$1" 000001ba)" = -1 ]
}

fixture es_garbage_prefix es_garbage_prefix.m2v \
  "10000 pseudo-random bytes (seed 2) followed by es_progressive" \
  "the tail equals es_progressive byte for byte; the first sequence header code is at offset >= 10000" es_progressive
gen_es_garbage_prefix() { ft garbage "$1.g" 10000 2 && cat "$1.g" "$OUT/es_progressive.m2v" >"$1" && rm -f "$1.g"; }
check_es_garbage_prefix() {
  is "tail differs from es_progressive" cmp -s <(tail -c +10001 "$1") "$OUT/es_progressive.m2v" &&
  is "sequence header code inside the garbage" [ "$(ft find "$1" 000001b3)" -ge 10000 ]
}

fixture empty empty.m2v "an empty file" "size 0"
gen_empty() { : >"$1"; }
check_empty() { is "not empty" [ "$(size_of "$1")" = 0 ]; }

fixture dvd_disc_iso dvd_disc.iso \
  "dvd_disc as an ISO 9660/UDF image (genisoimage -dvd-video)" \
  "the image holds VTS_01_1.VOB byte for byte at a 2048-byte sector" dvd_disc
gen_dvd_disc_iso() { genisoimage -quiet -dvd-video -V KESTREL -o "$1" "$OUT/dvd_disc"; }
check_dvd_disc_iso() {
  local at
  at=$(python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); v=open(sys.argv[2],"rb").read(); print(d.find(v))' \
    "$1" "$OUT/dvd_disc/VIDEO_TS/VTS_01_1.VOB")
  is "VTS_01_1.VOB is not in the image" [ "$at" -gt 0 ] && is "VOB not at a sector" [ $(( at % 2048 )) = 0 ]
}

fixture dvd_angles_iso dvd_angles.iso \
  "dvd_angles as an ISO 9660/UDF image (genisoimage -dvd-video)" \
  "the image holds the interleaved VTS_01_1.VOB byte for byte at a 2048-byte sector" dvd_angles
gen_dvd_angles_iso() { genisoimage -quiet -dvd-video -V ANGLES -o "$1" "$OUT/dvd_angles"; }
check_dvd_angles_iso() {
  python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); v=open(sys.argv[2],"rb").read(); at=d.find(v); sys.exit(0 if at > 0 and at % 2048 == 0 else 1)' \
    "$1" "$OUT/dvd_angles/VIDEO_TS/VTS_01_1.VOB" || fail "VTS_01_1.VOB is not in the image at a sector"
}

PHASE2=("${NAMES[@]:${#PHASE1[@]}}")

# ---------------------------------------------------------------- driver

recipe_of() {  # NAME -> hash of what makes the fixture, and what makes its source
  { declare -f "gen_$1" film fields tone tones51 y4m m2e dvd_inputs dvd_vob ff field_stream disc_mpg \
      counted spu_box spu_xml spu_stripes counted_subs_vob check_ts_subs cc_es
    [ "${1#es_cc_}" = "$1" ] || cat "$TOOLS/cc_fixture.py"
    [ "${1#dvd_angles}" = "$1" ] || cat "$TOOLS/dvd_angles.py"
    [ "${1#es_field_pictures}" = "$1" ] && [ "$1" != es_mixed_pictures ] || cat "$TOOLS/field_pictures.py"
    echo "$ES_SMALL $ES_IL $DVD_V $DISC_V $INTRA_M $INTER_M"
    [ -z "${FROM[$1]}" ] || cat "$OUT/.recipe/${FROM[$1]}" 2>/dev/null || echo "no source"; } |
    sha1sum | cut -d' ' -f1
}

# Generation and check run in a subshell with errexit in force; that is why
# they are not called from an if or || (bash would ignore errexit in there).
run_one() {  # NAME
  local n=$1 path=$OUT/${FILE[$1]} r rc why status=ok made=kept tmp
  r=$(recipe_of "$n")
  if [ -n "${FROM[$n]}" ] && [ ! -e "$OUT/${FILE[${FROM[$n]}]}" ]; then
    printf '%s\t%s\t%s\n' "FAILED: its source ${FILE[${FROM[$n]}]} is missing" kept "$n" >"$WORK/results/$n"
    return 0
  fi
  if [ ! -e "$path" ] || [ "$(cat "$OUT/.recipe/$n" 2>/dev/null)" != "$r" ]; then
    rm -rf "$path" "$path".* "$WORK/gen.$n" "$OUT/.recipe/$n"
    mkdir -p "$WORK/gen.$n"
    tmp=$WORK/gen.$n/${FILE[$n]}
    set +e
    ( set -eE; trap 'echo "stopped at: $BASH_COMMAND" >&2' ERR; "gen_$n" "$tmp" ) >"$WORK/gen.$n/log" 2>&1
    rc=$?
    set -e
    if [ $rc -ne 0 ] || [ ! -e "$tmp" ]; then
      status="FAILED to generate: $(tail -3 "$WORK/gen.$n/log" | tr '\n\t' '  ')"
    else
      mv "$tmp" "$path"
      for f in "$tmp".*; do [ -e "$f" ] && mv "$f" "$path${f#"$tmp"}"; done
      echo "$r" >"$OUT/.recipe/$n"
      made=made
    fi
  fi
  if [ "$status" = ok ]; then
    set +e
    why=$( ( set -eE; trap 'echo "stopped at: $BASH_COMMAND" >&2' ERR; "check_$n" "$path" ) 2>&1 )
    rc=$?
    set -e
    if [ $rc -ne 0 ]; then
      status="FAILED check: $(echo "$why" | tr '\n\t' '  ')"
      rm -rf "$path.failed"; mv "$path" "$path.failed"; rm -f "$OUT/.recipe/$n"
    fi
  fi
  printf '%s\t%s\t%s\n' "$status" "$made" "$n" >"$WORK/results/$n"
}

JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 8 ] && JOBS=8
run_phase() {
  local n running=0
  for n in "$@"; do
    if [ $running -ge "$JOBS" ]; then wait -n || true; running=$((running - 1)); fi
    run_one "$n" &
    running=$((running + 1))
  done
  wait
}

start=$(date +%s)
run_phase "${PHASE1[@]}"
run_phase "${PHASE2[@]}"

failed=0
echo "$STAMP" >"$OUT/.complete.tmp"
{
  echo "KESTREL test fixtures (made by tools/make_fixtures.sh)"
  echo
  for n in "${NAMES[@]}"; do
    printf '%s\n    %s\n    checked: %s\n' "${FILE[$n]}" "${PROP[$n]}" "${HOW[$n]}"
  done
} >"$OUT/FIXTURES.txt"
printf '%-26s %-6s %9s  %s\n' fixture state bytes property
for n in "${NAMES[@]}"; do
  if [ -f "$WORK/results/$n" ]; then
    IFS=$'\t' read -r status made _ <"$WORK/results/$n"
  else
    status="FAILED: the generator stopped (a bug in make_fixtures.sh)" made=-
  fi
  bytes=$(du -sb "$OUT/${FILE[$n]}" 2>/dev/null | cut -f1 || echo -)
  if [ "$status" = ok ]; then
    printf '%-26s %-6s %9s  %s\n' "${FILE[$n]}" "$made" "$bytes" "${PROP[$n]:0:90}"
  else
    printf '%-26s FAILED: %s\n' "${FILE[$n]}" "$status" >&2
    echo "${FILE[$n]}" >>"$OUT/.complete.tmp"
    failed=$((failed + 1))
  fi
done
echo "${#NAMES[@]} fixtures, $failed failed, $(( $(date +%s) - start )) s, in $OUT"
mv "$OUT/.complete.tmp" "$OUT/.complete"
if [ $failed -ne 0 ]; then
  echo "make_fixtures: $failed fixture(s) do not have their property" >&2
  exit 1
fi
