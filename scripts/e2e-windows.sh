#!/usr/bin/env bash
# End to end: starts the real Windows program under Wine in a virtual
# desktop on a virtual X server and uses it as a person does, through the X
# server's keyboard and mouse:
#   - with the keyboard only: Tab and Shift+Tab around, typing into the log,
#     Escape (nothing happens), Space on "Распаковать", the archive's name
#     typed into the file-open dialog, Tab to "О программе", Enter to open
#     the About window and Enter to close it, Alt+F4 to end the program;
#   - with the mouse: "Распаковать", the dialog, "О программе", OK;
#   - started with a missing archive, a cut one, one whose file the game
#     holds open: the boxes;
#   - started with two archives as arguments (Open with, Send To).
# It checks the log, the focus and the output trees, and saves screenshots
# of both windows into BUILD/e2e (scripts/refresh-screenshots.sh copies them
# into docs/screenshots). The archives lie where a player's would, in the
# game's folder on drive C: of the Wine prefix (C:\Games\Кестрав\data), so
# the paths in the boxes are a player's.
#
# With KVFS_LOG_PIXELS=N the same runs happen on a screen of N pixels per
# inch instead of 96, with as many more pixels (1280 x 960 at 120), and
# leave their screenshots in BUILD/e2e-Ndpi.
#
# Usage: scripts/e2e-windows.sh [BUILD]   (default: the build the Wine tests use)
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KVFS_ROOT/scripts/wine-env.sh"
source "$KVFS_ROOT/scripts/screen.sh"
build=$(cd "${1:-$KVFS_ROOT/build/$WINE_TEST_BUILD}" && pwd)
dpi=${KVFS_LOG_PIXELS:-96}
screen_width=$((1024 * dpi / 96))
screen_height=$((768 * dpi / 96))

if [ -z "${KVFS_E2E_DISPLAY:-}" ]; then
  wine_prefix_ready
  # A Wine server left from a run without a display cannot show windows.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  KVFS_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 ${screen_width}x${screen_height}x24" "$0" "$build"
fi

bin=$build/bin
out=$build/e2e
if [ "$dpi" != 96 ]; then out=$build/e2e-${dpi}dpi; fi
desktop=kvfs-e2e
rm -rf "$out"
mkdir -p "$out"
# The game's data folder on the prefix's drive C:.
work="$WINEPREFIX/drive_c/Games/Кестрав/data"
rm -rf "$work"
mkdir -p "$work"
program_pid=

fail() {
  echo "e2e-windows: $*" >&2
  import -window root "$out/failure.png" 2>/dev/null || true
  echo "e2e-windows: the screen at the failure: $out/failure.png" >&2
  exit 1
}
cleanup() {
  if [ "$dpi" != 96 ]; then
    "$WINE" reg delete "HKCU\\Control Panel\\Desktop" /v LogPixels /f >/dev/null 2>&1 || true
  fi
  wineserver -k 2>/dev/null || true
  if [ -n "$program_pid" ]; then wait "$program_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
if [ "$dpi" != 96 ]; then
  "$WINE" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
fi

# A path on the prefix's drive C: as C:\..., any other as Z:\..., as Wine
# names a Linux path.
windows_path() {
  local drive=Z: p=$1
  if [[ $p == "$WINEPREFIX/drive_c/"* ]]; then
    drive=C:
    p=${p#"$WINEPREFIX/drive_c"}
  fi
  echo "$drive${p//\//\\}"
}
probe() { "$WINE" "$bin/e2e_probe.exe" "$desktop" "$@" 2>/dev/null; }
# Polls until `probe rect WHAT` finds the window; prints its rectangle.
wait_for() {
  local what=$1 rect
  for _ in $(seq 1 150); do
    if rect=$(probe rect "$what") && [ -n "$rect" ]; then
      echo "$rect"
      return 0
    fi
    sleep 0.2
  done
  fail "no window: $what"
}

# The program reads keys from the X window under the pointer (there is no
# window manager): Wine's desktop window covers the whole screen.
key() { xdotool key --delay 80 "$@"; }
read_log() { probe log | tr -d '\r' || true; }
# Started from the game's data folder, as from a shortcut there: the
# file-open dialog opens in it.
start_program() {
  (cd "$work" && exec "$WINE" explorer "/desktop=$desktop,${screen_width}x${screen_height}" "$bin/kestrav-unpacker.exe" "$@") &
  program_pid=$!
  wait_for main >/dev/null
  xdotool mousemove $((screen_width - 24)) $((screen_height - 28))
}
# Polls until the focused field is $1; $2 says after what.
expect_focus() {
  local focus=
  for _ in $(seq 1 50); do
    focus=$(probe focus | tr -d '\r' || true)
    [ "$focus" = "$1" ] && return 0
    sleep 0.1
  done
  fail "focus on '$focus', expected $1 ($2)"
}
# Polls until the log's last line is $1; prints the log.
wait_for_last_line() {
  local log=
  for _ in $(seq 1 150); do
    log=$(read_log)
    if [ "$(tail -n 1 <<<"$log")" = "$1" ]; then
      echo "$log"
      return 0
    fi
    sleep 0.2
  done
  fail "the log does not end with '$1': $log"
}
wait_until_gone() {
  for _ in $(seq 1 100); do
    probe rect "$1" >/dev/null || return 0
    sleep 0.2
  done
  fail "$2"
}
wait_for_program_end() {
  for _ in $(seq 1 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    probe rect main >/dev/null || break
    sleep 0.2
  done
  probe rect main >/dev/null && fail "$1"
  program_pid=
}
check_tree() {
  local tree
  tree=$(cd "$1" && find . -printf '%y %p %s\n' | sort | sed 's/^d \(.*\) [0-9]*$/d \1/')
  local expected=$'d .\nd ./sounds\nf ./empty.bin 0\nf ./readme.txt 16\nf ./sounds/rain.wav 7\nf ./sounds/wind.wav 8\nf ./текстура.dds 3000'
  [ "$tree" = "$expected" ] || fail "unexpected output tree in $1:"$'\n'"$tree"
  [ "$(cat "$1/readme.txt")" = $'Кестрав\r' ] || fail "$1/readme.txt holds the wrong bytes"
}

# The archive: three files in the first block, two in a chained block.
archive=$work/Data.vfs
"$WINE" "$bin/e2e_probe.exe" archive "$(windows_path "$archive")" 2>/dev/null
[ -s "$archive" ] || fail "the test archive was not written"
completion="Распаковка завершена. Распаковано: 3."
expected_log=$'Распакован readme.txt\nРаспакован текстура.dds\nРаспакован empty.bin\nРаспакован sounds\\wind.wav\nРаспакован sounds\\rain.wav\nРаспаковка sounds завершена. Распаковано: 2.\n'"$completion"

# With the focus on the Unpack button: Space, the archive's name typed into
# the dialog, which shows the data folder (xdotool cannot type the Cyrillic
# of the folder's path into Wine: each letter arrives as one and the same), Enter; the run's log and tree must be the expected ones.
unpack_by_keyboard() {
  key space
  wait_for dialog >/dev/null
  xdotool type --delay 30 "${archive##*/}"
  key Return
  log=$(wait_for_last_line "$completion")
  [ "$log" = "$expected_log" ] || fail "unexpected log ($1): $log"
  check_tree "$work/Data"
}

echo "e2e-windows: the keyboard alone"
start_program
expect_focus btnUnpack "at start"
for field in Memo1 btnAbout chbRewrite btnUnpack; do
  key Tab
  expect_focus "$field" "Tab"
done
for field in chbRewrite btnAbout Memo1 btnUnpack; do
  key shift+Tab
  expect_focus "$field" "Shift+Tab"
done
key Tab
expect_focus Memo1 "Tab into the log"
xdotool type --delay 40 "typed by hand"
key Escape
sleep 1
probe rect main >/dev/null || fail "Escape in the log closed the program"
[ "$(read_log)" = "typed by hand" ] || fail "the log does not hold what was typed: $(read_log)"
key shift+Tab
expect_focus btnUnpack "Shift+Tab out of the log"
unpack_by_keyboard "after typing in the log"
expect_focus btnUnpack "back from the dialog"
key Tab Tab
expect_focus btnAbout "Tab to О программе"
key Return
about_rect=$(wait_for about)
expect_focus OKButton "in the About window"
shoot "$about_rect" "$out/about-window.png"
key Return
wait_until_gone about "Enter did not close the About window"
shoot "$(wait_for main)" "$out/main-window.png"
key alt+F4
wait_for_program_end "Alt+F4 did not end the program"

echo "e2e-windows: the mouse"
rm -rf "$work/Data"
start_program
click_middle "$(wait_for unpack)"
wait_for dialog >/dev/null
# The dialog has the focus, in its file name field; it shows the data folder.
xdotool type --delay 30 "${archive##*/}"
xdotool key Return
log=$(wait_for_last_line "$completion")
[ "$log" = "$expected_log" ] || fail "unexpected log: $log"
check_tree "$work/Data"
click_middle "$(wait_for about-button)"
wait_for about >/dev/null
click_middle "$(probe rect about-ok)"
wait_until_gone about "OK did not close the About window"
probe close >/dev/null || fail "could not close the main window"
wait_for_program_end "the program did not end when its main window was closed"

echo "e2e-windows: an archive that is not there: the error box, then the program goes on"
rm -rf "$work/Data"
start_program "$(windows_path "$work/Missing.vfs")"
box=
for _ in $(seq 1 150); do
  box=$(probe box | tr -d '\r') && break
  sleep 0.2
done
missing_box="$(windows_path "$work/Missing.vfs"): File not found."
[ "$box" = "$missing_box" ] || fail "no error box saying \"$missing_box\" for a missing archive: '$box'"
shoot "$(probe rect dialog)" "$out/error-box.png"
key Return
wait_until_gone dialog "Enter did not close the error box"
probe rect main >/dev/null || fail "the program ended with the error box"
expect_focus btnUnpack "back from the error box"
unpack_by_keyboard "after the error box"
key alt+F4
wait_for_program_end "Alt+F4 did not end the program"

echo "e2e-windows: a cut archive: its files hold what there is, one box after the log names them"
# Cut 1,000 bytes into текстура.dds: it keeps 2,000 of its 3,000 bytes, the
# two sounds after it get none.
size=$(stat -c %s "$archive")
head -c $((size - 15 - 1000)) "$archive" >"$work/Cut.vfs"
start_program "$(windows_path "$work/Cut.vfs")"
box=
for _ in $(seq 1 150); do
  box=$(probe box | tr -d '\r') && break
  sleep 0.2
done
cut_folder=$(windows_path "$work/Cut")
cut_box="Архив обрезан или повреждён: данные файлов лежат за его концом."$'\n'"Распаковано не полностью: 3."$'\n\n'"$cut_folder\\текстура.dds: в архиве 2000 байт из 3000."$'\n'"$cut_folder\\sounds\\wind.wav: в архиве 0 байт из 8."$'\n'"$cut_folder\\sounds\\rain.wav: в архиве 0 байт из 7."
[ "$box" = "$cut_box" ] || fail "no box about the incomplete files of a cut archive: '$box'"
[ "$(read_log | tail -n 1)" = "$completion" ] || fail "the box about the incomplete files came before the log's end"
[ "$(stat -c %s "$work/Cut/текстура.dds")" = 2000 ] || fail "текстура.dds does not hold the 2000 bytes there are"
shoot "$(probe rect dialog)" "$out/incomplete-files-box.png"
key Return
wait_until_gone dialog "Enter did not close the box about the incomplete files"
key alt+F4
wait_for_program_end "Alt+F4 did not end the program"

echo "e2e-windows: a file that the game holds: the error box names it"
# The game holds Data\readme.txt, unpacked before, open: it cannot be
# replaced.
held=$work/Data/readme.txt
"$WINE" "$bin/file_holder.exe" "$(windows_path "$held")" "$(windows_path "$out/held")" -1 2>/dev/null &
holder_pid=$!
for _ in $(seq 1 150); do
  [ -f "$out/held" ] && break
  sleep 0.2
done
[ -f "$out/held" ] || fail "file_holder did not report that it holds $held"
start_program "$(windows_path "$archive")"
box=
for _ in $(seq 1 150); do
  box=$(probe box | tr -d '\r') && break
  sleep 0.2
done
held_box="$(windows_path "$held"): File access denied."
[ "$box" = "$held_box" ] || fail "no error box saying \"$held_box\" for a held file: '$box'"
import -window root "$out/error-box-held-file.png"
key Return
wait_until_gone dialog "Enter did not close the error box"
key alt+F4
wait_for_program_end "Alt+F4 did not end the program"
kill "$holder_pid" 2>/dev/null || true
wait "$holder_pid" 2>/dev/null || true

echo "e2e-windows: two archives as arguments"
cp "$archive" "$work/First.vfs"
cp "$archive" "$work/Second.vfs"
start_program "$(windows_path "$work/First.vfs")" "$(windows_path "$work/Second.vfs")"
log=$(wait_for_last_line "$completion")
for _ in $(seq 1 50); do
  [ -f "$work/Second/sounds/rain.wav" ] && break
  sleep 0.2
done
check_tree "$work/First"
check_tree "$work/Second"
key alt+F4
wait_for_program_end "Alt+F4 did not end the program"
echo "e2e-windows: passed; screenshots in $out"
