#!/bin/bash
# The frame server from outside, as the README shows it:
#   install  cmake --install, then a C program built with pkg-config against
#            the installed header and library; the installed executable
#            loads the installed compressor module
#   abi1     a C program built against the 1.0 header runs on this library
#   timecodes  serve --timecodes: mkvmerge muxes the frames at those times
#   pipe     kestrel serve -o - | ffmpeg -i -: frame count and a frame's md5
#   chunks   kestrel chunks | GNU parallel kestrel serve --frames {} into a
#            lossless encoder per chunk; the joined chunks = the whole serve
# Usage: serve_recipes_test.sh BUILD_DIR SOURCE_DIR (install|abi1|timecodes|pipe|chunks)
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
WHAT=$3
FIX=$BUILD/kestrel-fixtures
"$SRC/tools/make_fixtures.sh" "$FIX" >>"$FIX.log" 2>&1 || true
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-recipes.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
K=$BUILD/kestrel
fail() { echo "FAIL: $*" >&2; exit 1; }
ff() { ffmpeg -nostdin -v error "$@"; }

# The y4m payload of one frame: drop the stream header and the FRAME line.
frame_md5() {  # Y4M_WITH_ONE_FRAME
  python3 -c 'import sys,hashlib
d=open(sys.argv[1],"rb").read(); a=d.index(b"\n")+1; b=d.index(b"\n",a)+1
print(hashlib.md5(d[b:]).hexdigest())' "$1"
}

# The probe program's view of a project of vob_ac3 and its frame N against
# what KESTREL's serve says of them.
probe_against_serve() {  # PROBE KESTREL N
  "$2" project -o title "$FIX/vob_ac3.vob" >/dev/null 2>&1
  local line frames size
  line=$("$1" title.kpf "$3" frame.yuv)
  frames=$("$2" serve --info title.kpf | awk '/^frames:/ {print $2}')
  size=$("$2" serve --info title.kpf | awk '/^size:/ {print $2 "x" $4}')
  [ "$line" = "$size 30000/1001 $frames" ] || fail "$1 says '$line', serve --info $size, $frames frames"
  "$2" serve --frames "$3-$3" -o one.y4m title.kpf
  [ "$(md5sum <frame.yuv | cut -d' ' -f1)" = "$(frame_md5 one.y4m)" ] || fail "frame $3 differs between $1 and serve"
}

case $WHAT in
install)
  cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
  P=$WORK/prefix
  for f in bin/kestrel include/kestrel/kestrel.h lib/libkestrel.so lib/libkestrel.so.1 lib/pkgconfig/kestrel.pc \
           lib/kestrel/kestrel-av.so; do
    [ -e "$P/$f" ] || fail "cmake --install did not install $f"
  done
  [ "$(readlink "$P/lib/libkestrel.so")" = libkestrel.so.1 ] || fail "libkestrel.so does not point at the soname"
  # (grep reads all of its input: with -q a pipe could end early under pipefail)
  objdump -p "$P/lib/libkestrel.so.1" | grep 'SONAME *libkestrel.so.1' >/dev/null || fail "no soname libkestrel.so.1"
  export PKG_CONFIG_PATH=$P/lib/pkgconfig
  gcc -std=c99 -Wall -Wextra -Werror -pedantic "$SRC/tests/lib/probe.c" $(pkg-config --cflags --libs kestrel) -Wl,-rpath,"$P/lib" -o probe
  ldd ./probe | grep "$P/lib/libkestrel.so.1" >/dev/null || fail "probe does not use the installed library"
  probe_against_serve ./probe "$P/bin/kestrel" 7
  # The installed Python module loads the installed library.
  if [ -n "${KESTREL_PYTHON:-}" ]; then
    env -u KESTREL_LIBRARY PYTHONPATH="$P/lib/python3/dist-packages" "$KESTREL_PYTHON" - "$P" <<'PY' || fail "the installed Python module"
import sys, kestrel
prefix = sys.argv[1]
assert kestrel.__file__.startswith(prefix + "/lib/python3/dist-packages/kestrel/"), kestrel.__file__
clip = kestrel.open("title.kpf")
y, u, v = clip[7]
assert open("frame.yuv", "rb").read() == y.tobytes() + u.tobytes() + v.tobytes()
maps = open("/proc/self/maps").read()
assert prefix + "/lib/libkestrel.so.1" in maps, "not the installed library"
PY
  fi
  # The installed executable loads the installed module, not the build's.
  LD_DEBUG=files "$P/bin/kestrel" avi --list-codecs 2>debug.txt >codecs.txt
  grep -q "file=$P/bin/../lib/kestrel/kestrel-av.so" debug.txt || fail "the installed kestrel did not load $P/lib/kestrel/kestrel-av.so"
  grep -q ffv1 codecs.txt || fail "no compressors listed"
  ;;
abi1)
  # A program written for 1.0, built against the 1.0 header, runs on this
  # library unchanged, and its calls bind to the 1.0 symbol versions.
  gcc -std=c99 -Wall -Wextra -Werror -pedantic -I "$SRC/tests/lib/kestrel_1_0" "$SRC/tests/lib/probe.c" \
    -L "$BUILD" -l:libkestrel.so.1 -Wl,-rpath,"$BUILD" -o probe1
  ldd ./probe1 | grep "$BUILD/libkestrel.so.1" >/dev/null || fail "probe1 does not use the built library"
  for f in kestrel_version kestrel_error_string kestrel_open kestrel_get_info kestrel_get_frame kestrel_close; do
    objdump -T probe1 | grep -E "\(KESTREL_1\) +$f\$" >/dev/null || fail "probe1 does not bind $f@KESTREL_1"
  done
  probe_against_serve ./probe1 "$K" 11
  set +e
  ./probe1 missing.kpf 0 x.yuv 2>err.txt
  rc=$?
  set -e
  [ $rc = 1 ] && grep -q "missing.kpf" err.txt || fail "a missing project: exit $rc, '$(cat err.txt)'"
  ;;
timecodes)
  # mkvmerge takes serve's timecode file for the frames serve wrote: the
  # muxed frames start where the file says (to the millisecond Matroska
  # keeps), and that is where ffmpeg puts them at the rate of serve's stream.
  command -v mkvmerge >/dev/null || fail "mkvmerge is not installed (tools/bootstrap.sh installs mkvtoolnix)"
  for recipe in "es_pulldown.m2v:5-24:" "es_pulldown.m2v:0-23:--set Field_Operation=1" "vob_ac3.vob:10-40:"; do
    IFS=: read -r input frames sets <<<"$recipe"
    # shellcheck disable=SC2086
    "$K" project $sets -o title "$FIX/$input" >/dev/null 2>&1
    "$K" serve --frames "$frames" --timecodes tc.txt -o part.y4m title.kpf
    ff -y -i part.y4m -c:v ffv1 part.mkv
    rm -f timed.mkv
    mkvmerge -q -o timed.mkv --timestamps 0:tc.txt part.mkv || fail "$input: mkvmerge refused the timecodes"
    ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 timed.mkv | sort -g >muxed.txt
    ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 part.mkv | sort -g |
      awk '{ printf "%.6f\n", $1 * 1000 }' >ffmpeg.txt
    tail -n +2 tc.txt >wanted.txt
    paste ffmpeg.txt wanted.txt | awk -v what="$input $frames $sets" '
      { d = $1 - $2; if (d < 0) d = -d; if (d > 1) { print what ": ffmpeg has frame " NR - 1 " at " $1 " ms, the file " $2; bad = 1 } }
      END { exit bad }' || fail "$input: the timecodes are not the stream's times"
    [ "$(wc -l <muxed.txt)" = "$(wc -l <wanted.txt)" ] || fail "$input: $(wc -l <muxed.txt) frames muxed of $(wc -l <wanted.txt)"
    paste muxed.txt wanted.txt | awk -v what="$input $frames $sets" '
      { d = $1 * 1000 - $2; if (d < 0) d = -d; if (d > 0.5) { print what ": frame " NR - 1 " at " $1 " s, the file says " $2 " ms"; bad = 1 } }
      END { exit bad }' || fail "$input: times differ"
  done
  # --vfr: one frame per picture, at the times ffprobe gives the pictures of
  # the pulldown stream (its repeated fields counted), and so muxed.
  "$K" project -o title "$FIX/es_pulldown.m2v" >/dev/null 2>&1
  "$K" serve --vfr --timecodes tc.txt -o part.y4m title.kpf
  ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time -of csv=p=0 \
    "$FIX/es_pulldown.m2v" | grep . | tr -d , | awk 'NR == 1 { t0 = $1 } $1 == "N/A" { print "-"; next } { printf "%.6f\n", ($1 - t0) * 1000 }' >probed.txt
  tail -n +2 tc.txt >wanted.txt
  [ "$(wc -l <probed.txt)" = "$(wc -l <wanted.txt)" ] || fail "--vfr: $(wc -l <wanted.txt) frames for $(wc -l <probed.txt) pictures"
  # (ffprobe gives the last picture no time: it comes out at the end.)
  paste probed.txt wanted.txt | awk '$1 == "-" { next } { d = $1 - $2; if (d < 0) d = -d; if (d > 0.002) { print "--vfr: picture " NR - 1 " at " $1 " ms, the file says " $2; bad = 1 } }
    END { exit bad }' || fail "--vfr: times differ from ffprobe's"
  ff -y -i part.y4m -c:v ffv1 part.mkv
  rm -f timed.mkv
  mkvmerge -q -o timed.mkv --timestamps 0:tc.txt part.mkv || fail "--vfr: mkvmerge refused the timecodes"
  ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 timed.mkv | sort -g |
    awk '{ printf "%.0f\n", $1 * 1000 }' >muxed.txt
  awk '{ printf "%.0f\n", $1 }' wanted.txt | paste muxed.txt - | awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > 1) bad = 1 } END { exit bad }' ||
    fail "--vfr: mkvmerge muxed other times"
  ;;
pipe)
  "$K" project -o title "$FIX/vob_ac3.vob" >/dev/null 2>&1
  frames=$("$K" serve --info title.kpf | awk '/^frames:/ {print $2}')
  size=$("$K" serve --info title.kpf | awk '/^size:/ {print $2 "x" $4}')
  "$K" serve --threads 2 -o - title.kpf | ff -f yuv4mpegpipe -i - -f framemd5 - >piped.md5
  [ "$(grep -vc '^#' piped.md5)" = "$frames" ] || fail "ffmpeg read $(grep -vc '^#' piped.md5) frames of $frames"
  "$K" serve --frames 20-20 -o one.y4m title.kpf
  want=$(frame_md5 one.y4m)
  got=$(grep -v '^#' piped.md5 | sed -n 21p | awk -F', *' '{print $6}')
  [ "$want" = "$got" ] || fail "frame 20 through the pipe: $got, served alone: $want"
  grep -q "^#dimensions 0: $size\$" piped.md5 || fail "ffmpeg sees another size than $size"
  ;;
chunks)
  command -v parallel >/dev/null || fail "GNU parallel is not installed (tools/bootstrap.sh installs it)"
  for recipe in "vob_ac3.vob:3:" "es_pulldown.m2v:2:--set Field_Operation=2" "es_open_gop.m2v:4:"; do
    IFS=: read -r input count sets <<<"$recipe"
    rm -f chunk*.mkv list.txt
    # shellcheck disable=SC2086
    "$K" project $sets -o title "$FIX/$input" >/dev/null 2>&1
    "$K" serve -o whole.y4m title.kpf
    "$K" chunks title.kpf --count "$count" >chunks.txt
    [ "$(wc -l <chunks.txt)" -ge 2 ] || fail "$input: fewer than 2 chunks"
    export K
    parallel -k --halt now,fail=1 \
      '"$K" serve --threads 1 --frames {} -o - title.kpf | ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -c:v ffv1 -f matroska chunk{#}.mkv' \
      <chunks.txt
    for f in $(ls chunk*.mkv | sort -V); do echo "file '$PWD/$f'"; done >list.txt
    ff -f concat -safe 0 -i list.txt -f rawvideo -pix_fmt yuv422p - | md5sum >joined.md5
    ff -f yuv4mpegpipe -i whole.y4m -f rawvideo -pix_fmt yuv422p - | md5sum >whole.md5
    cmp -s joined.md5 whole.md5 || fail "$input: the joined chunks differ from the whole serve"
  done
  ;;
*) fail "unknown part $WHAT" ;;
esac
echo "ok $WHAT"
