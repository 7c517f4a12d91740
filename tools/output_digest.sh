#!/usr/bin/env bash
# Prints one line per output file (md5 and name) of project, decode, avi and
# the audio extraction for every fixture under a few settings, so two builds
# can be compared byte for byte:
#
#   tools/output_digest.sh KESTREL FIXTURE_DIR > digest.txt
#   diff digest-before.txt digest-after.txt
set -uo pipefail
if [ $# -ne 2 ]; then echo "usage: $0 KESTREL FIXTURE_DIR" >&2; exit 2; fi
kestrel=$(readlink -f "$1")
fixtures=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

variants=(
  "plain|"
  "idct1|--set iDCT_Algorithm=1"
  "idct4|--set iDCT_Algorithm=4"
  "film|--set Field_Operation=1"
  "swap|--set Field_Operation=2"
  "rgb|--set Store_Flag=1"
  "pc|--set YUVRGB_Scale=1 --set Store_Flag=1"
  "luma|--set Luminance=200,20"
  "clip|--set Picture_Size=8,8,16,16,32,16 --set Resize_Function=1"
  "audio|--set Track_Number=0 --set AC3=2 --set DR_Control=2 --set SRC_Precision=3 --set Norm_Ratio=190"
)

inputs=()
for f in "$fixtures"/*.m2v "$fixtures"/*.vob "$fixtures"/*.ts "$fixtures"/*.mpg; do
  [ -f "$f" ] && inputs+=("$f")
done
inputs+=("$fixtures/split_aligned/VTS_01_1.VOB" "$fixtures/split_unaligned/VTS_01_1.VOB")

digest_dir() {  # label dir status
  local label=$1 dir=$2 st=$3
  echo "$label exit=$st"
  (cd "$dir" && find . -type f | LC_ALL=C sort | while read -r f; do
     echo "  $(md5sum <"$f" | cut -c1-32) $f"
   done)
}

for input in "${inputs[@]}"; do
  name=$(basename "$(dirname "$input")")_$(basename "$input")
  for v in "${variants[@]}"; do
    vname=${v%%|*}; vargs=${v#*|}
    # The audio variant only matters where there is audio.
    if [ "$vname" = audio ] && [[ "$input" == *.m2v ]]; then continue; fi
    for job in project decode avi; do
      d="$work/$name.$vname.$job"; mkdir -p "$d"
      case $job in
        project) (cd "$d" && "$kestrel" project $vargs -o out "$input" >/dev/null 2>&1); st=$? ;;
        decode)  (cd "$d" && "$kestrel" decode $vargs -o out.y4m "$input" >/dev/null 2>&1); st=$? ;;
        avi)     (cd "$d" && "$kestrel" avi $vargs -o out "$input" >/dev/null 2>&1); st=$? ;;
      esac
      # The project names its inputs by absolute path; strip it.
      [ -f "$d/out.kpf" ] && sed -i "s|$fixtures|FIXTURES|g" "$d/out.kpf"
      digest_dir "$name $vname $job" "$d" "$st"
      rm -rf "$d"
    done
  done
done
