#!/usr/bin/env bash
# The installed program as the desktop starts it: `cmake --install` into a
# scratch prefix puts the menu entry and the icon where desktops look; the
# entry's command, run as the desktop runs it for a VOB file, opens the
# window with that file. Run under tests/gui/run_under_x.sh.
#
#   desktop_entry_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-install.XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/kestrel.desktop
[ -f "$entry" ] || fail "no menu entry installed"
[ -f "$prefix/share/icons/hicolor/scalable/apps/kestrel.svg" ] || fail "no icon installed"
[ -x "$prefix/bin/kestrel" ] || fail "no program installed"
[ -f "$prefix/share/doc/kestrel/README.md" ] || fail "no README installed for the Homepage item"
key() { sed -n "s/^$1=//p" "$entry" | head -1; }
[ "$(sed -n 1p "$entry")" = "[Desktop Entry]" ] || fail "the entry does not start with [Desktop Entry]"
[ "$(key Type)" = Application ] || fail "Type is not Application"
[ "$(key Icon)" = kestrel ] || fail "Icon does not name the installed icon"
[ "$(key Exec)" = "kestrel %F" ] || fail "Exec is '$(key Exec)'"
for mime in video/mpeg video/x-mpeg video/dvd video/mp2t; do
  key MimeType | tr ';' '\n' | grep -qx "$mime" || fail "MimeType lacks $mime"
done
grep -q '^<svg' <(grep -v '^<?xml\|^<!--\|^     ' "$prefix/share/icons/hicolor/scalable/apps/kestrel.svg") ||
  fail "the icon is no SVG drawing"

# The desktop runs Exec with the file for %F, from the user's home folder.
bash "$src/tools/make_fixtures.sh" "$build/kestrel-fixtures" >/dev/null 2>&1 || true
vob=$build/kestrel-fixtures/vob_ac3.vob
[ -f "$vob" ] || fail "fixture $vob is missing"
home=$prefix/home
mkdir -p "$home"
command=$(key Exec)
(cd "$home" && PATH=$prefix/bin:$PATH exec ${command/\%F/$vob}) </dev/null >"$prefix/run.log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  xdotool search --onlyvisible --name '^KESTREL - \[1 / 1\] vob_ac3.vob' >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || { cat "$prefix/run.log" >&2; fail "the program ended"; }
  sleep 0.05
done
window=$(xdotool search --onlyvisible --name '^KESTREL - \[1 / 1\] vob_ac3.vob' | head -1) ||
  fail "no window showing vob_ac3.vob"
# Closing the window ends the program, which writes its settings at home.
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end when its window was closed"
wait "$pid" || fail "the program ended with status $?"
pid=
[ -f "$home/KESTREL.ini" ] || fail "no settings file written at exit"
echo "1 passed, 0 failed"
