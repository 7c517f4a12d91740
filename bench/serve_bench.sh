#!/usr/bin/env bash
# The frame server against its peers, all in one run on the 40-second DVD
# VOB (bench/make_dvd_vob.sh), best wall time of ITERATIONS rounds:
#   - kestrel serve --threads 1 of every frame against kestrel decode
#     --threads 1 of the same input (goal: at most 1.15x);
#   - kestrel serve --threads 8 against ffmpeg -i VOB -pix_fmt yuv422p -f null -
#     with its default threads (goal: at most 0.5x), and against ffmpeg -an;
#   - the mean cost of a random frame through libkestrel against the cost per
#     frame of a linear pass (a random frame should cost at most a GOP);
#   - kestrel decode --threads 8 of a 20-second 1080i stream
#     (bench/make_1080i.sh) against ffmpeg's decode with its default threads
#     (goal: at most 0.5x), and of the VOB;
#   - Save AVI with each compressor kestrel avi --list-codecs offers, on 8
#     threads and on one, against ffmpeg writing the same codec and pixel
#     format from the VOB with its default threads (goal: at most 1x);
#   - the memory of a serve of 300 frames and of all of them.
# The project is made without clipping or resizing (Picture_Size 0): serve
# then does what Save AVI does for this input at its own size.
#   bench/serve_bench.sh [BUILD_DIR] [ITERATIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
work=bench/work
mkdir -p "$work"
vob=$work/dvd40.vob
bench/make_dvd_vob.sh "$vob"
hd=$work/hd1080i.m2v
bench/make_1080i.sh "$hd"
k=$build/kestrel
cat "$vob" "$hd" >/dev/null
"$k" project --set Picture_Size=0,0,0,0,0,0 -o "$work/serve40" "$vob" >/dev/null 2>&1
kpf=$work/serve40.kpf
frames=$("$k" serve --info "$kpf" | awk '/^frames:/ {print $2}')
gop=15

now() { date +%s.%N; }
declare -A best cmd
names=()
add() { names+=("$1"); best[$1]=999999; cmd[$1]=$2; }
round() {
  local n t0 t1 t
  for n in "${names[@]}"; do
    t0=$(now); eval "${cmd[$n]}" >/dev/null 2>&1 || echo "  ($n failed)" >&2; t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if (( $(echo "$t < ${best[$n]}" | bc -l) )); then best[$n]=$t; fi
  done
}
q() { printf '%q' "$1"; }
ratio() { echo "scale=3; ${best[$1]} / ${best[$2]}" | bc -l; }

add decode "$(q "$k") decode --threads 1 -o /dev/null $(q "$vob")"
add decode8 "$(q "$k") decode --threads 8 -o /dev/null $(q "$vob")"
add serve1 "$(q "$k") serve --threads 1 -o /dev/null $(q "$kpf")"
add serve8 "$(q "$k") serve --threads 8 -o /dev/null $(q "$kpf")"
add ffmpeg "ffmpeg -nostdin -v error -i $(q "$vob") -pix_fmt yuv422p -f null -"
add ffmpeg_an "ffmpeg -nostdin -v error -an -i $(q "$vob") -pix_fmt yuv422p -f null -"
add ffmpeg_dec "ffmpeg -nostdin -v error -an -i $(q "$vob") -f null -"
add hd_decode1 "$(q "$k") decode --threads 1 -o /dev/null $(q "$hd")"
add hd_decode8 "$(q "$k") decode --threads 8 -o /dev/null $(q "$hd")"
add hd_ffmpeg "ffmpeg -nostdin -v error -i $(q "$hd") -f null -"
add hd_ffmpeg1 "ffmpeg -nostdin -v error -threads 1 -i $(q "$hd") -f null -"
for i in $(seq "$runs"); do round; done

echo "input: $vob, $frames frames 720x480, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-44s %8.3f s\n' "kestrel decode --threads 1" "${best[decode]}"
printf '%-44s %8.3f s   %sx decode (goal <= 1.15)\n' "kestrel serve --threads 1" "${best[serve1]}" "$(ratio serve1 decode)"
printf '%-44s %8.3f s\n' "ffmpeg -pix_fmt yuv422p -f null (threads)" "${best[ffmpeg]}"
printf '%-44s %8.3f s\n' "ffmpeg -an -pix_fmt yuv422p -f null (threads)" "${best[ffmpeg_an]}"
printf '%-44s %8.3f s   %sx ffmpeg (goal <= 0.5), %sx ffmpeg -an\n' "kestrel serve --threads 8" "${best[serve8]}" \
  "$(ratio serve8 ffmpeg)" "$(ratio serve8 ffmpeg_an)"
printf '%-44s %8.3f s\n' "ffmpeg -an -f null (decode, threads)" "${best[ffmpeg_dec]}"
printf '%-44s %8.3f s   %sx ffmpeg decode, %sx one thread\n' "kestrel decode --threads 8" "${best[decode8]}" \
  "$(ratio decode8 ffmpeg_dec)" "$(ratio decode8 decode)"
hd_frames=$(( $("$k" decode -o - "$hd" 2>/dev/null | wc -c) / (1920 * 1088 * 3 / 2) ))
echo "1080i: $hd, $hd_frames pictures of 1920x1080 (coded 1920x1088) 29.97 interlaced"
printf '%-44s %8.3f s\n' "  kestrel decode --threads 1" "${best[hd_decode1]}"
printf '%-44s %8.3f s\n' "  ffmpeg -threads 1 -f null" "${best[hd_ffmpeg1]}"
printf '%-44s %8.3f s\n' "  ffmpeg -f null (default threads)" "${best[hd_ffmpeg]}"
printf '%-44s %8.3f s   %sx ffmpeg (goal <= 0.5), %sx one thread\n' "  kestrel decode --threads 8" "${best[hd_decode8]}" \
  "$(ratio hd_decode8 hd_ffmpeg)" "$(ratio hd_decode8 hd_decode1)"

# Random frames through the library against a linear pass.
cat >"$work/serve_random.c" <<'C'
#include <kestrel/kestrel.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec * 1e-9; }
int main(int argc, char **argv) {
  char err[256];
  kestrel_source *s = kestrel_open(argv[1], err, sizeof err);
  if (!s) { fprintf(stderr, "%s\n", err); return 1; }
  const kestrel_info *i = kestrel_get_info(s);
  size_t y = (size_t)i->width * i->height, c = (size_t)((i->width + 1) / 2) * i->height;
  unsigned char *buf = malloc(y + 2 * c);
  uint8_t *pl[3] = {buf, buf + y, buf + y + c};
  ptrdiff_t st[3] = {i->width, (i->width + 1) / 2, (i->width + 1) / 2};
  int count = atoi(argv[2]);
  double t0 = now();
  for (int64_t n = 0; n < i->frame_count; ++n) kestrel_get_frame(s, n, pl, st);
  double linear = (now() - t0) / (double)i->frame_count;
  srand(7);
  t0 = now();
  for (int k = 0; k < count; ++k) kestrel_get_frame(s, rand() % i->frame_count, pl, st);
  double random = (now() - t0) / count;
  printf("%.3f %.3f\n", linear * 1000, random * 1000);
  kestrel_close(s);
  return 0;
}
C
gcc -O2 -I"$(pwd)/include" "$work/serve_random.c" -L"$build" -lkestrel -Wl,-rpath,"$build" -o "$work/serve_random"
read -r linear random < <("$work/serve_random" "$kpf" 100)
printf '%-44s %8.3f ms a frame\n' "linear pass through libkestrel" "$linear"
printf '%-44s %8.3f ms a frame   %sx linear, %sx a GOP of %d\n' "random frames (100, any order)" "$random" \
  "$(echo "scale=2; $random / $linear" | bc -l)" "$(echo "scale=2; $random / ($linear * $gop)" | bc -l)" "$gop"

# Save AVI per compressor against ffmpeg making the same codec and pixel
# format; best of two runs each.
best2() {
  local b=999999 t0 t1 t
  for _ in 1 2; do
    t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  echo "$b"
}
echo "Save AVI (kestrel avi, Store_Flag 2) against ffmpeg -an -c:v ENCODER -pix_fmt FORMAT, default threads:"
"$k" avi --list-codecs | tail -n +2 | while read -r name encoder _; do
  ours1=$(best2 "$k" avi --threads 1 --set Picture_Size=0,0,0,0,0,0 --codec "$name" -o "$work/bench_$name" "$vob")
  ours=$(best2 "$k" avi --threads 8 --set Picture_Size=0,0,0,0,0,0 --codec "$name" -o "$work/bench_$name" "$vob")
  avi=$work/bench_$name.01.avi
  fmt=$(ffprobe -v error -select_streams v -show_entries stream=pix_fmt -of csv=p=0 "$avi")
  if [ "$encoder" = "-" ]; then enc=rawvideo; [ "$fmt" = yuyv422 ] || fmt=bgr24; else enc=$encoder; fi
  # The same file: Save AVI's frames come one out for one in, in display
  # order, so the peer gets no B-frames either (-bf 0: x264 would use three
  # by default; for the others it is their default).
  theirs=$(best2 ffmpeg -nostdin -v error -y -an -i "$vob" -c:v "$enc" -bf 0 -pix_fmt "$fmt" "$work/bench_ff_$name.avi")
  printf '  %-13s %-9s 8 threads %6.2f s  1 thread %6.2f s  ffmpeg %6.2f s  %sx (goal <= 1)\n' "$name" "$fmt" "$ours" \
    "$ours1" "$theirs" "$(echo "scale=2; $ours / $theirs" | bc -l)"
  if [ "$enc" = libx264 ]; then
    with_b=$(best2 ffmpeg -nostdin -v error -y -an -i "$vob" -c:v "$enc" -pix_fmt "$fmt" "$work/bench_ff_$name.avi")
    printf '  %-13s %-9s ffmpeg with its default B-frames %6.2f s  %sx\n' "" "" "$with_b" \
      "$(echo "scale=2; $ours / $with_b" | bc -l)"
  fi
  rm -f "$work"/bench_"$name"* "$work/bench_ff_$name.avi"
done

# Memory with the length served.
for t in 1 8; do
  short=$( { /usr/bin/time -f %M "$k" serve --threads $t --frames 0-299 -o /dev/null "$kpf"; } 2>&1 | tail -1)
  long=$( { /usr/bin/time -f %M "$k" serve --threads $t -o /dev/null "$kpf"; } 2>&1 | tail -1)
  printf '%-44s %6d KB for 300 frames, %6d KB for %d\n' "peak memory, serve --threads $t" "$short" "$long" "$frames"
done
# The same for decode on threads: the first 10 s of the VOB against all 40.
ten=$work/dvd10.vob
head -c $(( $(stat -c %s "$vob") / 4 / 2048 * 2048 )) "$vob" >"$ten"
for t in 1 8; do
  short=$( { /usr/bin/time -f %M "$k" decode --threads $t -o /dev/null "$ten"; } 2>&1 | tail -1)
  long=$( { /usr/bin/time -f %M "$k" decode --threads $t -o /dev/null "$vob"; } 2>&1 | tail -1)
  printf '%-44s %6d KB for 10 s, %6d KB for 40 s\n' "peak memory, decode --threads $t" "$short" "$long"
done
short=$( { /usr/bin/time -f %M "$k" decode --threads 8 -o /dev/null "$hd"; } 2>&1 | tail -1)
printf '%-44s %6d KB\n' "peak memory, decode --threads 8 of the 1080i" "$short"
rm -f "$ten"
