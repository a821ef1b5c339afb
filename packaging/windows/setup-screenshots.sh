#!/usr/bin/env bash
# Screenshots of the setup's pages for docs/screenshots: the setup of the
# build the Wine tests use (where this machine runs no 32-bit code, the
# 64-bit build of the same script: the same pages and texts), run as a
# person runs it, with the keyboard, in Wine's virtual desktop on a virtual
# X server, in a fresh prefix of its own; then the uninstaller's first page.
# tests/package/check-setup-wine.sh leaves the window after a double-click
# on a .vfs file in BUILD/setup-test/double-click-window.png; this script
# copies that too when it is there.
#
# Usage: packaging/windows/setup-screenshots.sh [BUILD]
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$KVFS_ROOT/scripts/wine-env.sh"
source "$KVFS_ROOT/scripts/screen.sh"
build=$(cd "${1:-$KVFS_ROOT/build/$WINE_TEST_BUILD}" && pwd)
work=$build/setup-shots
shots=$KVFS_ROOT/docs/screenshots
desktop=kvfs-setup-shots
export WINEPREFIX=$work/prefix
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

if [ -z "${KVFS_SETUP_DISPLAY:-}" ]; then
  cmake --build "$build" --target kestrav-unpacker kvfs e2e_probe >/dev/null
  rm -f "$build"/package/*-setup.exe
  (cd "$build" && cpack -G NSIS >/dev/null)
  KVFS_SETUP_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

setup=$(ls "$build"/package/*-setup.exe)
in_wine() { LC_ALL=$WINE_LOCALE "$WINE_LOADER" "$@"; }
probe() { in_wine "$build/bin/e2e_probe.exe" "$desktop" "$@" 2>/dev/null; }
trap 'wineserver -k 2>/dev/null || true' EXIT

rm -rf "$work"
mkdir -p "$work"
in_wine wineboot -i >/dev/null 2>&1 || true
wineserver -w
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
wine_font_files | xargs -r cp -t "$WINEPREFIX/drive_c/windows/Fonts/"

# The wizard's window (a dialog of class #32770); waits for it to show.
wizard_rect() {
  local rect
  for _ in $(seq 1 150); do
    if rect=$(probe rect dialog) && [ -n "$rect" ]; then
      echo "$rect"
      return 0
    fi
    sleep 0.2
  done
  echo "setup-screenshots: no wizard window" >&2
  import -window root "$work/failure.png"
  exit 1
}
# Photographs the wizard as NAME once it has stopped changing.
shoot_page() {
  local rect previous='' current
  rect=$(wizard_rect)
  for _ in $(seq 1 100); do
    shoot "$rect" "$work/$1.png"
    current=$(md5sum <"$work/$1.png")
    [ "$current" = "$previous" ] && return 0
    previous=$current
    sleep 0.3
  done
}
# Enter presses the page's default button; waits for the next page.
next_page() {
  local before
  before=$(md5sum <"$work/$1.png")
  xdotool key Return
  for _ in $(seq 1 100); do
    shoot "$(wizard_rect)" "$work/next.png"
    [ "$(md5sum <"$work/next.png")" != "$before" ] && return 0
    sleep 0.2
  done
  echo "setup-screenshots: Enter left the page $1 as it was" >&2
  exit 1
}

in_wine explorer "/desktop=$desktop,1024x768" "$(echo "$setup" | sed 's|/|\\|g; s|^|Z:|')" &
xdotool mousemove 1010 750
shoot_page setup-welcome
next_page setup-welcome
shoot_page setup-licence
next_page setup-licence
shoot_page setup-folder
next_page setup-folder
shoot_page setup-finish
xdotool key Return
wineserver -w

# By its C: path, as the list of installed programs starts it.
uninstaller=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local/Programs/kestrav-unpacker/uninstall.exe)
uninstaller=${uninstaller#"$WINEPREFIX/drive_c"}
in_wine explorer "/desktop=$desktop,1024x768" "C:${uninstaller//\//\\}" &
shoot_page uninstall-confirm
next_page uninstall-confirm
shoot_page uninstall-done
xdotool key Return
wineserver -w

mkdir -p "$shots"
for page in setup-welcome setup-licence setup-folder setup-finish uninstall-confirm; do
  cp "$work/$page.png" "$shots/"
done
if [ -f "$build/setup-test/double-click-window.png" ]; then
  cp "$build/setup-test/double-click-window.png" "$shots/setup-double-click.png"
fi
echo "setup-screenshots: $shots/setup-*.png, uninstall-confirm.png"
