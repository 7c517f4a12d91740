#!/usr/bin/env bash
# Times Save AVI (kestrel avi, uncompressed 24-bit RGB) on the 40-second
# DVD-like VOB against ffmpeg decoding the same video to uncompressed BGR24
# AVI, single-threaded, both writing the same ~1.2 GB to BENCH_OUT. Also
# times the decode alone, so the cost of the output pipeline shows.
#   bench/avi_bench.sh [BUILD_DIR]     (BENCH_OUT defaults to bench/work)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=bench/work
out=${BENCH_OUT:-$work}
mkdir -p "$work" "$out"
vob=$work/dvd40.vob
bench/make_dvd_vob.sh "$vob"
kestrel=$build/kestrel
cat "$vob" >/dev/null  # into the page cache
trap 'rm -f "$out"/bench-avi.*.avi "$out"/bench-ff.avi' EXIT

best() {  # best of 3 wall-clock seconds of a command
  local b=999999 t0 t1 t
  for _ in 1 2 3; do
    sync
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l); if (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  echo "$b"
}

# No automatic 4:3 sizing: the full 720x480 picture, as ffmpeg writes it.
t_kestrel=$(best "$kestrel" avi --threads 1 --aspect free --set Store_Flag=1 -o "$out/bench-avi" "$vob")
t_ffmpeg=$(best ffmpeg -nostdin -v error -y -threads 1 -i "$vob" -an -pix_fmt bgr24 -c:v rawvideo "$out/bench-ff.avi")
t_ffmpeg_audio=$(best ffmpeg -nostdin -v error -y -threads 1 -i "$vob" -pix_fmt bgr24 -c:v rawvideo "$out/bench-ff.avi")
t_decode=$(best "$kestrel" decode --threads 1 -o /dev/null "$vob")
t_yuy2=$(best "$kestrel" avi --threads 1 --aspect free --set Store_Flag=2 -o "$out/bench-avi" "$vob")
t_huffyuv=$(best "$kestrel" avi --threads 1 --aspect free --set Store_Flag=2 --codec huffyuv -o "$out/bench-avi" "$vob")

frames=$(ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 "$out/bench-avi.01.avi")
printf "input: %s, %d frames of 720x480\n" "$vob" "$frames"
printf "%-58s %8.3f s\n" "kestrel avi, uncompressed RGB24" "$t_kestrel"
printf "%-58s %8.3f s\n" "ffmpeg -threads 1 ... -an -pix_fmt bgr24 -c:v rawvideo" "$t_ffmpeg"
printf "%-58s %8.3f s\n" "ffmpeg -threads 1 ... -pix_fmt bgr24 -c:v rawvideo (+mp3)" "$t_ffmpeg_audio"
printf "%-58s %8.3f s\n" "kestrel decode -o /dev/null (decoding alone)" "$t_decode"
printf "%-58s %8.3f s\n" "kestrel avi, uncompressed YUY2" "$t_yuy2"
printf "%-58s %8.3f s\n" "kestrel avi, YUY2 through HuffYUV" "$t_huffyuv"
printf "kestrel / ffmpeg (video only): %.3f\n" "$(echo "$t_kestrel / $t_ffmpeg" | bc -l)"
printf "kestrel / ffmpeg (brief's command, with audio): %.3f\n" "$(echo "$t_kestrel / $t_ffmpeg_audio" | bc -l)"
