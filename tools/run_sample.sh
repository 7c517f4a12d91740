#!/usr/bin/env bash
# Builds KESTREL and runs its main job on the bundled sample: a project file
# (and the audio of track 1) for the whole of samples/sample.vob, in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh build
mkdir -p out
./build/kestrel info samples/sample.vob
./build/kestrel project --set Track_Number=0 -o out/sample samples/sample.vob
echo "wrote out/sample.kpf:"
head -c 600 out/sample.kpf | tr -d '\r'
echo
ls -l out/
