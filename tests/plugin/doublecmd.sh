#!/usr/bin/env bash
# The Linux plugin in the real client: Double Commander (Debian's
# doublecmd-gtk 1.0.10) on an X server of its own, with kvfs.wcx in a
# configuration of its own. It enters a .vfs by a double click, the chained
# block shows as a folder, one file of it is copied out with the Copy F5
# button, and a folder is packed into a new .vfs through Files, Pack files;
# the copied file and the archive are compared byte for byte with what kvfs
# unpack and kvfs pack make. Without a window manager keys do not reach the
# panels, so it clicks, at the places this version's panels have at
# 1024 x 768; every step waits for what it needs (a window, a file, a line
# of the log) and says what it waited for when that does not come.
#
# Usage: doublecmd.sh BUILD_FOLDER [SCREENSHOT_FOLDER]
# With a screenshot folder, the panel inside the archive and after the copy
# are saved there (doublecmd-inside-archive.png, doublecmd-after-copy.png).
set -euo pipefail
build=$(cd "$1" && pwd)
shots=${2:-}
if [ -z "${KVFS_TEST_DISPLAY:-}" ]; then
  KVFS_TEST_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
command -v doublecmd >/dev/null || { echo "FAILED: doublecmd is not installed (doublecmd-gtk)"; exit 1; }
kvfs=$build/bin/kvfs
work=$(mktemp -d "$build/test-folders/doublecmd.XXXXXX")
dc_pid=
cleanup() {
  if [ -n "$dc_pid" ]; then kill "$dc_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  [ -f "$work/dc.log" ] && tail -20 "$work/dc.log" && cp "$work/dc.log" "$build/doublecmd-failure.log"
  import -window root "$work/failure.png" 2>/dev/null && cp "$work/failure.png" "$build/doublecmd-failure.png" &&
    echo "the screen: $build/doublecmd-failure.png"
  exit 1
}

# Polls `condition` (a command) for up to `seconds`.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  for _ in $(seq 1 $((seconds * 5))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  fail "waited ${seconds} s for $what"
}

window_visible() { xdotool search --onlyvisible --name "$1"; }
screen_hash() { import -window root rgb:- | md5sum; }
# Runs a command (a click), then waits until the screen has changed and
# then holds still between two looks: the panel has drawn what it leads to.
# With no command, waits for the screen to hold still.
settled_after() {
  local before last now
  before=$(screen_hash)
  if [ $# -gt 0 ]; then "$@"; else before=; fi
  last=$before
  for _ in $(seq 1 150); do
    sleep 0.2
    now=$(screen_hash)
    if [ "$now" != "$before" ] && [ "$now" = "$last" ]; then return 0; fi
    last=$now
  done
  fail "waited 30 s for the screen to change and settle after: ${*:-the start}"
}
file_of_size() { [ -f "$1" ] && [ "$(stat -c %s "$1")" = "$2" ]; }

# A click at x, y of the main window, which sits where this version puts it.
main_window=
click() { xdotool mousemove --window "$main_window" "$1" "$2" click 1; }
double_click() { xdotool mousemove --window "$main_window" "$1" "$2" click 1 click 1; }
# The rows of a panel (x of the names, y of the first row below "..").
left=57
right=480
row() { echo $((199 + 34 * $1)); }         # in a folder
archive_row() { echo $((217 + 34 * $1)); } # in an archive, under its path line

# The archive: a first block and a chained block, made by kvfs pack.
mkdir -p "$work/source/Текстуры" "$work/left" "$work/right/Mod/Модели"
printf 'hello from the first block\n' >"$work/source/readme.txt"
head -c 300000 /dev/urandom >"$work/source/Текстуры/камень.dds"
printf 'grass' >"$work/source/Текстуры/grass.dds"
"$kvfs" pack "$work/source" "$work/left/Data.vfs" >/dev/null
# The folder to pack: files and a folder below.
printf 'mod readme' >"$work/right/Mod/readme.txt"
head -c 5000 /dev/urandom >"$work/right/Mod/Модели/дом.x"

mkdir -p "$work/config"
cat >"$work/config/doublecmd.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10">
  <Plugins>
    <WcxPlugins>
      <WcxPlugin Enabled="True">
        <ArchiveExt>vfs</ArchiveExt>
        <Path>$build/bin/kvfs.wcx</Path>
        <Flags>69</Flags>
      </WcxPlugin>
    </WcxPlugins>
  </Plugins>
</doublecmd>
XML

doublecmd --no-splash --config-dir="$work/config" -L "$work/left" -R "$work/right" >"$work/dc.log" 2>&1 &
dc_pid=$!
wait_for "the main window of Double Commander" 60 window_visible '^Double Commander'
# The main window is the widest of that name; an unrelated box may come
# first (a missing libunrar.so): its OK.
widest=0
for window in $(xdotool search --onlyvisible --name '^Double Commander'); do
  width=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { split($2, size, "x"); print size[1] }')
  if [ "$width" -gt "$widest" ]; then
    widest=$width
    main_window=$window
  fi
done
for window in $(xdotool search --onlyvisible --name '^Double Commander'); do
  if [ "$window" != "$main_window" ]; then xdotool key --window "$window" Return || true; fi
done
settled_after

# Enter the archive: the plugin lists it.
settled_after double_click $left "$(row 1)"
wait_for "kvfs.wcx loaded into Double Commander to open Data.vfs" 20 grep -q "$build/bin/kvfs.wcx" "/proc/$dc_pid/maps"
if [ -n "$shots" ]; then import -window root "$shots/doublecmd-inside-archive.png"; fi

# Into the block's folder ([..], [Текстуры], readme.txt), and copy камень.dds
# ([..], grass.dds, камень.dds) to the right panel.
settled_after double_click $left "$(archive_row 1)"
settled_after click $left "$(archive_row 2)"
click 230 488  # Copy F5
wait_for "the copy dialog" 20 window_visible '^Copy file'
dialog=$(xdotool search --onlyvisible --name '^Copy file' | head -1)
xdotool mousemove --window "$dialog" 583 77 click 1  # Start
wait_for "камень.dds copied out of the chained block" 30 \
  file_of_size "$work/right/камень.dds" "$(stat -c %s "$work/source/Текстуры/камень.dds")"
"$kvfs" unpack --output "$work/by-kvfs" "$work/left/Data.vfs" >/dev/null
cmp "$work/right/камень.dds" "$work/by-kvfs/Текстуры/камень.dds" || fail "the copy differs from kvfs unpack's file"
wait_for "the copy dialog to close" 20 bash -c "! xdotool search --onlyvisible --name '^Copy file'"
settled_after
if [ -n "$shots" ]; then import -window root "$shots/doublecmd-after-copy.png"; fi

# Back out of the archive (the pack goes into the left panel's folder), then
# pack the folder Mod of the right panel ([..], [Mod], камень.dds).
settled_after double_click $left "$(archive_row 0)"
settled_after double_click $left "$(archive_row 0)"
settled_after click $right "$(row 1)"
settled_after click 25 13  # Files
click 67 243  # Pack files...
wait_for "the packing dialog" 20 window_visible '^Pack files'
dialog=$(xdotool search --onlyvisible --name '^Pack files' | head -1)
xdotool mousemove --window "$dialog" 483 245 click 1  # OK
"$kvfs" pack "$work/right/Mod" "$work/by-kvfs.vfs" >/dev/null
wait_for "Mod.vfs packed into the left panel's folder" 30 \
  file_of_size "$work/left/Mod.vfs" "$(stat -c %s "$work/by-kvfs.vfs")"
cmp "$work/left/Mod.vfs" "$work/by-kvfs.vfs" || fail "Mod.vfs differs from kvfs pack's archive"
"$kvfs" unpack --output "$work/mod-unpacked" "$work/left/Mod.vfs" >/dev/null
diff -r "$work/right/Mod" "$work/mod-unpacked" || fail "Mod.vfs does not unpack to the folder packed"

click 777 488  # Exit Alt+X
wait_for "Double Commander to end" 20 bash -c "! kill -0 $dc_pid"
dc_pid=
echo "Double Commander: entered Data.vfs, copied a file of its chained block, packed Mod into Mod.vfs"
