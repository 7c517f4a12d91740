#!/usr/bin/env bash
# Rewrites the picture checksums in tests/pins/ from the current build:
#
#   tools/make_pins.sh [BUILD_DIR]     (default: build)
#
# Run it after an intended change of decoded or converted pictures (or when
# a fixture's encoder changed), then review the diff: every changed line is
# a picture that now comes out differently.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target kestrel test_pins >/dev/null
KESTREL_WRITE_PINS=$PWD/tests/pins "$build/tests/test_pins" --gtest_brief=1
git status --short tests/pins
