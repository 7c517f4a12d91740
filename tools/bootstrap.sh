#!/usr/bin/env bash
# Installs what KESTREL needs on a fresh Debian 12 machine and builds it.
# Usage: tools/bootstrap.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

packages=(build-essential cmake ninja-build pkg-config googletest libgtest-dev
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg mjpegtools mpeg2dec sox python3 bc parallel
          libdvdread-dev dvdauthor genisoimage  # discs: libdvdread reads them, the fixtures are authored
          libdvdnav-dev                   # the angle tests' oracle: a navigator plays each angle
          qt6-base-dev libgl-dev
          libpulse-dev                    # the preview's sound through the desktop's sound server
          pulseaudio pulseaudio-utils     # a sound server for the window's tests
          imagemagick                     # identify reads the window's snapshots in the tests
          xvfb openbox xdotool x11-utils  # the window's tests run on an X server with a window manager
          clang libclang-rt-dev           # libFuzzer, for the fuzz run of tools/run_tests.sh
          clang-format                    # the layout check of tools/run_tests.sh
          python3-numpy                   # the Python module's tests
          valgrind                        # bench/decode_instructions.sh counts the decoder's instructions
          mkvtoolnix)                     # mkvmerge reads serve's timecode files in the tests
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
