#!/usr/bin/env bash
# The Linux plugin in the real client: Double Commander (Debian's
# doublecmd-gtk 1.0.10) on an X server of its own, with kvfs.wcx in a
# configuration of its own. It enters a .vfs by a double click, the chained
# block shows as a folder, one file of it is copied out with the Copy F5
# button, and a folder is packed into a new .vfs through Files, Pack files;
# then a file is copied into the root of the open archive and into its
# block's folder (Copy F5), that file is edited (Edit F4, with an editor of
# the test's own that adds to it) and put back, a file of the block is
# deleted (Delete F8), a
# file whose name the archive cannot hold is refused with a message, the
# block's folder is deleted whole, and,
# in a second session with both panels on one folder, two files are packed
# into an archive beside them. Every file and archive is compared with what
# kvfs unpack and kvfs pack make (the changed archive with kvfs pack
# --template of its tree, byte for byte). Without a window manager keys do
# not reach the panels, so it clicks, at the places this version's panels
# have at 1024 x 768; every step waits for what it needs (a window, a file,
# a line of the log) and says what it waited for when that does not come.
#
# Usage: doublecmd.sh BUILD_FOLDER [SCREENSHOT_FOLDER]
# With a screenshot folder, the panels are saved there: inside the archive
# (doublecmd-inside-archive.png), after the copy out
# (doublecmd-after-copy.png), after the copy into the archive's root
# (doublecmd-copied-into-archive.png), with Double Commander's question
# after the edit (doublecmd-edited.png), after the delete
# (doublecmd-after-delete.png), with the plugin's message about a name it
# refuses (doublecmd-refusal.png), after the folder's deletion
# (doublecmd-folder-deleted.png) and after packing beside the sources
# (doublecmd-packed-beside.png).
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
printf 'new text\n' >"$work/right/new.txt"
printf 'no code page 1251 name' >"$work/right/日本.txt"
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
        <Flags>207</Flags>
      </WcxPlugin>
    </WcxPlugins>
  </Plugins>
  <Tools>
    <Editor Enabled="True">
      <Path>$work/edit.sh</Path>
    </Editor>
  </Tools>
</doublecmd>
XML
# The editor Edit F4 starts: it adds to the file, after Double Commander's
# wait for an editor that returns at once.
cat >"$work/edit.sh" <<'EDITOR'
#!/bin/sh
sleep 3
printf ' edited' >>"$1"
EDITOR
chmod +x "$work/edit.sh"

# Starts Double Commander on the two folders and waits for its main window.
start_doublecmd() {
  doublecmd --no-splash --config-dir="$work/config" -L "$1" -R "$2" >>"$work/dc.log" 2>&1 &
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
}

stop_doublecmd() {
  click 777 488  # Exit Alt+X
  wait_for "Double Commander to end" 20 bash -c "! kill -0 $dc_pid"
  dc_pid=
}

# The files kvfs unpack makes of an archive, with their sizes, one a line.
unpacked_tree() {
  local out
  out=$(mktemp -d "$work/unpacked.XXXXXX")
  "$kvfs" unpack --output "$out/x" "$1" >/dev/null 2>&1 || { rm -rf "$out"; return 1; }
  (cd "$out/x" && find . -type f -printf '%P %s\n' | LC_ALL=C sort)
  rm -rf "$out"
}
tree_is() { [ "$(unpacked_tree "$1")" = "$2" ]; }
# Delete F8 on what is selected, and yes to Double Commander's question.
delete_selected() {
  click 552 488  # Delete F8
  wait_for "the question whether to delete $1" 20 \
    bash -c "[ \$(xdotool search --onlyvisible --name '^Double Commander' | wc -l) -gt 1 ]"
  for window in $(xdotool search --onlyvisible --name '^Double Commander'); do
    if [ "$window" != "$main_window" ]; then xdotool key --window "$window" Return; fi
  done
}
# Clicks the button of the dialog named `name` at x, y of the dialog.
dialog_button() {
  wait_for "the dialog $1" 20 window_visible "$1"
  local dialog
  dialog=$(xdotool search --onlyvisible --name "$1" | head -1)
  xdotool mousemove --window "$dialog" "$2" "$3" click 1
}

start_doublecmd "$work/left" "$work/right"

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

# Copy new.txt ([..], [Mod], new.txt, камень.dds) into the root of the open
# archive, then into its block's folder: the archive is changed in place.
cp "$work/left/Data.vfs" "$work/Data-original.vfs"
settled_after double_click $left "$(row 1)"
settled_after click $right "$(row 2)"
click 230 488  # Copy F5
dialog_button '^Copy file' 583 77  # Start
with_root=$(printf '%s\n' "$(unpacked_tree "$work/Data-original.vfs")" "new.txt 9" | LC_ALL=C sort)
wait_for "new.txt copied into the root of Data.vfs" 30 tree_is "$work/left/Data.vfs" "$with_root"
settled_after
if [ -n "$shots" ]; then import -window root "$shots/doublecmd-copied-into-archive.png"; fi
settled_after double_click $left "$(archive_row 1)"
settled_after click $right "$(row 2)"
click 230 488  # Copy F5
dialog_button '^Copy file' 583 77  # Start
with_block=$(printf '%s\n' "$with_root" "Текстуры/new.txt 9" | LC_ALL=C sort)
wait_for "new.txt copied into the block folder Текстуры" 30 tree_is "$work/left/Data.vfs" "$with_block"
settled_after

# Edit new.txt ([..], grass.dds, new.txt, камень.dds) with Edit F4: the
# edited file goes back into the block when Double Commander asks.
settled_after click $left "$(archive_row 2)"
click 138 488  # Edit F4
wait_for "the question whether to put the edited file back" 30 \
  bash -c "[ \$(xdotool search --onlyvisible --name '^Double Commander' | wc -l) -gt 1 ]"
settled_after
if [ -n "$shots" ]; then import -window root "$shots/doublecmd-edited.png"; fi
for window in $(xdotool search --onlyvisible --name '^Double Commander'); do
  if [ "$window" != "$main_window" ]; then xdotool key --window "$window" Return; fi
done
with_block=$(printf '%s\n' "$with_root" "Текстуры/new.txt 16" | LC_ALL=C sort)
wait_for "the edited new.txt put back into Текстуры" 30 tree_is "$work/left/Data.vfs" "$with_block"
settled_after

# Delete grass.dds ([..], grass.dds, new.txt, камень.dds) with Delete F8.
settled_after click $left "$(archive_row 1)"
delete_selected grass.dds
deleted=$(printf '%s\n' "$with_block" | grep -v '^Текстуры/grass.dds ')
wait_for "grass.dds deleted from Data.vfs" 30 tree_is "$work/left/Data.vfs" "$deleted"
settled_after
if [ -n "$shots" ]; then import -window root "$shots/doublecmd-after-delete.png"; fi
# A file whose name code page 1251 cannot hold ([..], [Mod], new.txt,
# камень.dds, 日本.txt) is refused: the plugin says why through Double
# Commander's message box, then Double Commander names the failure, and the
# archive stays as it was.
cp "$work/left/Data.vfs" "$work/before-refusal.vfs"
settled_after click $right "$(row 4)"
click 230 488  # Copy F5
dialog_button '^Copy file' 583 77  # Start
wait_for "the plugin's message box" 30 window_visible '^Архивы Кестрав'
settled_after
if [ -n "$shots" ]; then import -window root "$shots/doublecmd-refusal.png"; fi
xdotool key --window "$(xdotool search --onlyvisible --name '^Архивы Кестрав' | head -1)" Return
wait_for "the plugin's message box to close" 20 bash -c "! xdotool search --onlyvisible --name '^Архивы Кестрав'"
# Double Commander's own box about the failed copy follows, under a title
# of its own: every box left is answered with Return.
for _ in 1 2 3; do
  for window in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    [ "$window" = "$main_window" ] || xdotool key --window "$window" Return 2>/dev/null || true
  done
  settled_after
done
cmp "$work/left/Data.vfs" "$work/before-refusal.vfs" || fail "a refused copy changed Data.vfs"

# What kvfs pack makes of the changed tree, with the original as template, is
# the changed archive byte for byte.
"$kvfs" unpack --output "$work/changed" "$work/left/Data.vfs" >/dev/null
cmp "$work/changed/new.txt" "$work/right/new.txt" || fail "new.txt in the root differs from the file copied"
cmp "$work/changed/Текстуры/камень.dds" "$work/source/Текстуры/камень.dds" || fail "камень.dds changed"
"$kvfs" pack --template "$work/Data-original.vfs" "$work/changed" "$work/changed.vfs" >/dev/null
cmp "$work/left/Data.vfs" "$work/changed.vfs" || fail "Data.vfs differs from kvfs pack --template of its tree"

# Up to the archive's root ([..], [Текстуры], new.txt, readme.txt) and the
# block's folder deleted whole with Delete F8: Double Commander names it
# "Текстуры/*.*".
# The cursor comes back onto the folder left, so the click may change nothing.
settled_after double_click $left "$(archive_row 0)"
click $left "$(archive_row 1)"
settled_after
delete_selected "the folder"
without_block=$(printf '%s\n' "$deleted" | grep -v '^Текстуры/')
wait_for "the folder Текстуры deleted from Data.vfs" 30 tree_is "$work/left/Data.vfs" "$without_block"
settled_after
if [ -n "$shots" ]; then import -window root "$shots/doublecmd-folder-deleted.png"; fi
stop_doublecmd

# Two files packed into an archive beside them: both panels on their folder,
# a.txt selected and b.txt added with Ctrl.
mkdir -p "$work/beside"
printf 'first' >"$work/beside/a.txt"
printf 'second file' >"$work/beside/b.txt"
start_doublecmd "$work/beside" "$work/beside"
settled_after click $left "$(row 1)"
xdotool keydown ctrl
click $left "$(row 2)"
xdotool keyup ctrl
settled_after
settled_after click 25 13  # Files
click 67 243  # Pack files...
dialog_button '^Pack files' 483 245  # OK
packed_beside() { ls "$work/beside"/*.vfs; }
wait_for "an archive packed beside a.txt and b.txt" 30 packed_beside
archive=$(ls "$work/beside"/*.vfs)
wait_for "$archive written whole" 30 tree_is "$archive" "$(printf 'a.txt 5\nb.txt 11')"
mkdir -p "$work/just-two"
cp "$work/beside/a.txt" "$work/beside/b.txt" "$work/just-two/"
"$kvfs" pack "$work/just-two" "$work/just-two.vfs" >/dev/null
cmp "$archive" "$work/just-two.vfs" || fail "$archive differs from kvfs pack of a folder holding a.txt and b.txt"
settled_after
if [ -n "$shots" ]; then import -window root "$shots/doublecmd-packed-beside.png"; fi
stop_doublecmd
echo "Double Commander: entered Data.vfs, copied a file of its chained block, packed Mod into Mod.vfs," \
  "copied a file into its root and into its block's folder, edited that one back in," \
  "deleted a file of the block and then the block's folder," \
  "packed two files beside them"
