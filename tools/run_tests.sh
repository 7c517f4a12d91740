#!/usr/bin/env bash
# Builds KESTREL and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"
