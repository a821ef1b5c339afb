#!/usr/bin/env bash
# The Windows setup as a player uses it, under Wine: the setup of the build
# the Wine tests use (BUILD; where this machine runs no 32-bit code,
# build/win64: the same setup script for 64-bit Windows with the 64-bit
# programs, under wine64), in a Wine prefix of its own (a copy of a fresh
# one that stays in BUILD/setup-test), on a virtual X server:
#   1. a silent install (/S); the files, the Start menu shortcuts, the file
#      type and the uninstall entry are there (tests/package/setup_state.py);
#   2. `start` on a .vfs file, the shell's way to open a double-clicked file,
#      opens the window in Wine's virtual desktop, and it unpacks the archive
#      beside it: the log and the files that the Unpack button gives; a
#      screenshot of the window;
#   3. a silent uninstall; the prefix's files and registry are as before the
#      install (apart from what Wine itself changes as it runs);
#   4. the same install and uninstall where another program had .vfs
#      before: it keeps the default, ours only joins the "Open with" list,
#      and everything of the other program is still there afterwards.
# Fails on the first difference, with a screenshot of the screen.
#
# Usage: tests/package/check-setup-wine.sh [BUILD]
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$KVFS_ROOT/scripts/wine-env.sh"
source "$KVFS_ROOT/scripts/screen.sh"
build=$(cd "${1:-$KVFS_ROOT/build/$WINE_TEST_BUILD}" && pwd)
work=$build/setup-test
desktop=kvfs-setup
# The prefix of this test only; no menu entries or file types for Linux.
export WINEPREFIX=$work/prefix
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

fail() {
  echo "check-setup-wine: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then import -window root "$work/failure.png" 2>/dev/null || true; fi
  echo "check-setup-wine: the screen at the failure: $work/failure.png" >&2
  exit 1
}

if [ -z "${KVFS_SETUP_DISPLAY:-}" ]; then
  cmake --build "$build" --target kestrav-unpacker kvfs kvfs_plugin e2e_probe >/dev/null
  rm -f "$build"/package/*-setup.exe
  # The programs stamped as scripts/package.sh stamps them, so that in
  # build/win32 the setup stays the release's.
  (cd "$build" && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s) cpack -G NSIS >/dev/null) ||
    fail "cpack -G NSIS failed in $build"
  KVFS_SETUP_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

setup=$(ls "$build"/package/*-setup.exe)
version=$(sed -n 's/^#define KVFS_VERSION_TEXT "\(.*\)"$/\1/p' "$KVFS_ROOT/app/Version.h")
state() { python3 "$KVFS_ROOT/tests/package/setup_state.py" "$@"; }
in_wine() { LC_ALL=$WINE_LOCALE "$WINE_LOADER" "$@"; }
# Waits until every Wine program of the prefix has ended and the registry
# is saved.
settle() { timeout 120 wineserver -w || fail "Wine programs still run after 120 s"; }
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
probe() { in_wine "$build/bin/e2e_probe.exe" "$desktop" "$@" 2>/dev/null; }
cleanup() {
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# A fresh prefix: made once as wine-env.sh makes the project's (the
# Russian locale, Wine's own fonts), copied for every run.
clean=$work/prefix-clean
if [ "$(cat "$clean/kvfs-setup" 2>/dev/null)" != "$WINE_PREFIX_SETUP" ]; then
  rm -rf "$clean"
  mkdir -p "$clean"
  WINEPREFIX=$clean in_wine wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX=$clean wineserver -w
  mkdir -p "$clean/drive_c/windows/Fonts"
  wine_font_files | xargs -r cp -t "$clean/drive_c/windows/Fonts/"
  echo "$WINE_PREFIX_SETUP" >"$clean/kvfs-setup"
fi
rm -rf "$WINEPREFIX" "$work/archives" "$work"/*.json "$work"/*.png
cp -a "$clean" "$WINEPREFIX"
mkdir -p "$work/archives/Мои архивы"

install_folder=
for home in "$WINEPREFIX"/drive_c/users/*; do
  [ "${home##*/}" = Public ] || install_folder=$home/AppData/Local/Programs/kestrav-unpacker
done
install_silently() {
  in_wine "$setup" /S || fail "the setup ended with status $?"
  settle
  [ -f "$install_folder/uninstall.exe" ] || fail "no uninstaller in $install_folder"
}
# The uninstaller copies itself to the temporary folder and ends; the copy
# does the work, and settle waits for it.
uninstall_silently() {
  in_wine "$install_folder/uninstall.exe" /S || fail "the uninstaller ended with status $?"
  settle
}

echo "check-setup-wine: $(basename "$setup"), silent install into a fresh prefix"
state snapshot "$WINEPREFIX" "$work/before.json"
install_silently
state installed "$WINEPREFIX" "$KVFS_ROOT" "$version" ours || fail "the installed state is wrong"
out=$(in_wine "$install_folder/kvfs.exe" --version 2>&1) || fail "the installed kvfs.exe --version failed: $out"
echo "check-setup-wine: the installed kvfs.exe --version: $out"

echo "check-setup-wine: start on a .vfs file opens the window, which unpacks it"
archive="$work/archives/Мои архивы/Data.vfs"
in_wine "$build/bin/e2e_probe.exe" archive "$(windows_path "$archive")" 2>/dev/null
[ -s "$archive" ] || fail "the test archive was not written"
in_wine explorer "/desktop=$desktop,1024x768" start "$(windows_path "$archive")" &
completion="Распаковка завершена. Распаковано: 3."
expected_log=$'Распакован readme.txt\nРаспакован текстура.dds\nРаспакован empty.bin\nРаспакован sounds\\wind.wav\nРаспакован sounds\\rain.wav\nРаспаковка sounds завершена. Распаковано: 2.\n'"$completion"
log=
for _ in $(seq 1 300); do
  log=$(probe log | tr -d '\r' || true)
  [ "$(tail -n 1 <<<"$log")" = "$completion" ] && break
  sleep 0.2
done
[ "$log" = "$expected_log" ] || fail "the window's log is not the Unpack button's: $log"
unpacked="$work/archives/Мои архивы/Data"
tree=$(cd "$unpacked" && find . -printf '%y %p %s\n' | sort | sed 's/^d \(.*\) [0-9]*$/d \1/')
expected_tree=$'d .\nd ./sounds\nf ./empty.bin 0\nf ./readme.txt 16\nf ./sounds/rain.wav 7\nf ./sounds/wind.wav 8\nf ./текстура.dds 3000'
[ "$tree" = "$expected_tree" ] || fail "unexpected files beside the archive:"$'\n'"$tree"
[ "$(cat "$unpacked/readme.txt")" = $'Кестрав\r' ] || fail "$unpacked/readme.txt holds the wrong bytes"
rect=$(probe rect main) || fail "no main window"
xdotool mousemove 1000 740
shoot "$rect" "$work/double-click-window.png"
probe close >/dev/null || fail "could not close the main window"
settle

echo "check-setup-wine: silent uninstall leaves the prefix as it was"
uninstall_silently
state snapshot "$WINEPREFIX" "$work/after.json"
state same "$work/before.json" "$work/after.json" || fail "the uninstaller left the prefix changed"

echo "check-setup-wine: another program's .vfs association before the install"
foreign=$work/other-archiver.reg
printf '%s\r\n' 'REGEDIT4' '' \
  '[HKEY_LOCAL_MACHINE\Software\Classes\.vfs]' '@="OtherArchiver.vfs"' '' \
  '[HKEY_LOCAL_MACHINE\Software\Classes\OtherArchiver.vfs\shell\open\command]' \
  '@="\"C:\\Program Files\\Other\\other.exe\" \"%1\""' '' \
  '[HKEY_CURRENT_USER\Software\Classes\.vfs\OpenWithProgids]' '"OtherArchiver.vfs"=""' >"$foreign"
in_wine regedit /S "$(windows_path "$foreign")"
settle
state snapshot "$WINEPREFIX" "$work/before-foreign.json"
install_silently
state installed "$WINEPREFIX" "$KVFS_ROOT" "$version" foreign || fail "the installed state is wrong"
uninstall_silently
state snapshot "$WINEPREFIX" "$work/after-foreign.json"
state same "$work/before-foreign.json" "$work/after-foreign.json" ||
  fail "the uninstaller did not leave the other program's association as it was"
echo "check-setup-wine: passed; the window after the double-click: $work/double-click-window.png"
