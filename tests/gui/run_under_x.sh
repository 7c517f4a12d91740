#!/usr/bin/env bash
# Runs a command under a private X server with a window manager, as on a
# desktop: Xvfb picks a free display itself (-displayfd), openbox frames the
# windows. Both are stopped when the command ends, whatever happens.
#
#   tests/gui/run_under_x.sh [--size WxH] [--dpi N] [--sound] COMMAND [ARGS...]
#
# --dpi sets the desktop's stated density (Xft.dpi) as a desktop on a dense
# screen does. --sound starts a sound server (PulseAudio, as PipeWire's
# desktops serve it too) whose default output is a null sink named
# kestrel_test, so a test can record what the program plays from
# kestrel_test.monitor. Needs Xvfb, openbox, xdotool and xprop, and for
# --sound pulseaudio and pulseaudio-utils (tools/bootstrap.sh).
set -euo pipefail

size=1920x1080
dpi=
sound=
while [ $# -gt 0 ]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --dpi) dpi=$2; shift 2 ;;
    --sound) sound=1; shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--size WxH] [--dpi N] [--sound] COMMAND [ARGS...]" >&2; exit 2; }
for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "run_under_x: $tool is not installed (tools/bootstrap.sh installs it)" >&2; exit 1; }
done

if [ -n "$sound" ]; then
  for tool in pulseaudio pactl parec; do
    command -v "$tool" >/dev/null || { echo "run_under_x: $tool is not installed (tools/bootstrap.sh installs it)" >&2; exit 1; }
  done
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-x.XXXXXX")
xvfb=
wm=
pa=
cleanup() {
  [ -n "$pa" ] && kill "$pa" 2>/dev/null && wait "$pa" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

resolution=96
[ -n "$dpi" ] && resolution=$dpi
Xvfb -displayfd 3 -screen 0 "${size}x24" -dpi "$resolution" -nolisten tcp -noreset \
  3>"$tmp/display" </dev/null >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 200); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "run_under_x: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -1 "$tmp/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export XDG_RUNTIME_DIR=$tmp

if [ -n "$dpi" ]; then
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi
"
fi
openbox --sm-disable </dev/null >"$tmp/openbox.log" 2>&1 &
wm=$!
# The window manager is up once it names itself on the root window.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm" 2>/dev/null || { cat "$tmp/openbox.log" >&2; exit 1; }
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "run_under_x: openbox did not start" >&2; exit 1; }

if [ -n "$sound" ]; then
  # The server's socket lies in XDG_RUNTIME_DIR, where its clients look.
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --system=false \
    --load="module-null-sink sink_name=kestrel_test" --load=module-native-protocol-unix \
    </dev/null >"$tmp/pulseaudio.log" 2>&1 &
  pa=$!
  for _ in $(seq 200); do
    pactl list short sinks 2>/dev/null | grep -q kestrel_test && break
    kill -0 "$pa" 2>/dev/null || { cat "$tmp/pulseaudio.log" >&2; exit 1; }
    sleep 0.05
  done
  pactl list short sinks 2>/dev/null | grep -q kestrel_test ||
    { echo "run_under_x: the sound server did not start" >&2; cat "$tmp/pulseaudio.log" >&2; exit 1; }
  pactl set-default-sink kestrel_test
fi

set +e
"$@" </dev/null
status=$?
set -e
exit $status
