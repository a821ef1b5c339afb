#!/usr/bin/env bash
# End to end: starts the real Windows program under Wine in a virtual
# desktop on a virtual X server, presses "Распаковать" with the mouse, types
# an archive's path into the file-open dialog, waits for the output tree and
# the completion line, checks the tree, opens the About window, and saves
# screenshots of both windows into BUILD/e2e (scripts/refresh-screenshots.sh
# copies them into docs/screenshots).
#
# Usage: scripts/e2e-windows.sh [BUILD]   (default: the build the Wine tests use)
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KVFS_ROOT/scripts/wine-env.sh"
build=$(cd "${1:-$KVFS_ROOT/build/$WINE_TEST_BUILD}" && pwd)

if [ -z "${KVFS_E2E_DISPLAY:-}" ]; then
  wine_prefix_ready
  # A Wine server left from a run without a display cannot show windows.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  KVFS_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

bin=$build/bin
out=$build/e2e
desktop=kvfs-e2e
rm -rf "$out"
mkdir -p "$out/work"
program_pid=

fail() {
  echo "e2e-windows: $*" >&2
  import -window root "$out/failure.png" 2>/dev/null || true
  echo "e2e-windows: the screen at the failure: $out/failure.png" >&2
  exit 1
}
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$program_pid" ]; then wait "$program_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Z:\... is how Wine names a Linux path.
windows_path() { local p=${1//\//\\}; echo "Z:$p"; }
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
click_middle() {
  local x y w h
  read -r x y w h <<<"$1"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
shoot() {
  local x y w h
  read -r x y w h <<<"$1"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}

# The archive: three files in the first block, two in a chained block.
archive=$out/work/Data.vfs
"$WINE" "$bin/e2e_probe.exe" archive "$(windows_path "$archive")" 2>/dev/null
[ -s "$archive" ] || fail "the test archive was not written"

"$WINE" explorer "/desktop=$desktop,1024x768" "$bin/kestrav-unpacker.exe" &
program_pid=$!

main_rect=$(wait_for main)
click_middle "$(wait_for unpack)"
wait_for dialog >/dev/null
# The dialog has the focus, in its file name field.
xdotool type --delay 30 "$(windows_path "$archive")"
xdotool key Return

# The run ends with the first block's completion line.
log=
for _ in $(seq 1 150); do
  log=$(probe log | tr -d '\r' || true)
  if grep -qx "Распаковка завершена. Распаковано: 3." <<<"$log"; then break; fi
  sleep 0.2
done
grep -qx "Распаковка завершена. Распаковано: 3." <<<"$log" || fail "no completion line; the log: $log"

expected_log=$'Распакован readme.txt\nРаспакован текстура.dds\nРаспакован empty.bin\nРаспакован sounds\\wind.wav\nРаспакован sounds\\rain.wav\nРаспаковка sounds завершена. Распаковано: 2.\nРаспаковка завершена. Распаковано: 3.'
[ "$log" = "$expected_log" ] || fail "unexpected log: $log"

tree=$(cd "$out/work/Data" && find . -printf '%y %p %s\n' | sort)
expected_tree=$'d . 4096\nd ./sounds 4096\nf ./empty.bin 0\nf ./readme.txt 16\nf ./sounds/rain.wav 7\nf ./sounds/wind.wav 8\nf ./текстура.dds 3000'
if [ "$(sed 's/^d \(.*\) [0-9]*$/d \1 4096/' <<<"$tree")" != "$expected_tree" ]; then
  fail "unexpected output tree:"$'\n'"$tree"
fi
[ "$(cat "$out/work/Data/readme.txt")" = $'Кестрав\r' ] || fail "readme.txt holds the wrong bytes"

shoot "$(wait_for main)" "$out/main-window.png"
click_middle "$(wait_for about-button)"
shoot "$(wait_for about)" "$out/about-window.png"

probe close >/dev/null || fail "could not close the main window"
for _ in $(seq 1 100); do
  kill -0 "$program_pid" 2>/dev/null || break
  probe rect main >/dev/null || break
  sleep 0.2
done
probe rect main >/dev/null && fail "the program did not end when its main window was closed"
echo "e2e-windows: passed; screenshots in $out"
