#!/usr/bin/env bash
# Runs a Windows test program under Wine on an X server of its own.
# Usage: run-with-display.sh WINE_LOADER PROGRAM [ARGUMENTS...]
# With KVFS_LOG_PIXELS=N the screen has N pixels per inch for this run only;
# with several densities ("120 144 192") the program runs once at each, on
# the same X server, and sees KVFS_LOG_PIXELS set to the one it runs at.
# With KVFS_SCREEN_ROOM_FOR=N the screen is as large as a run at N pixels
# per inch needs, whatever the density.
set -euo pipefail
# The prefix that scripts/wine.sh runs programs in: without it wineserver -k
# would end another prefix's server, and this one's, still serving the last
# run for a few seconds, would keep that run's screen (its display settings
# live in the server), whatever the size of this run's X server.
source "$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-env.sh"
if [ -z "${KVFS_TEST_DISPLAY:-}" ]; then
  # The prefix's Wine server may still serve an earlier program that ran
  # without a display; windows need one started with this display.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  # 1024 x 768 at 96 pixels per inch; a denser screen has more pixels, as
  # many as the densest run needs.
  densest=${KVFS_SCREEN_ROOM_FOR:-96}
  for dpi in ${KVFS_LOG_PIXELS:-}; do
    if [ "$dpi" -gt "$densest" ]; then densest=$dpi; fi
  done
  KVFS_TEST_DISPLAY=1 exec xvfb-run -a -s "-screen 0 $((1024 * densest / 96))x$((768 * densest / 96))x24" "$0" "$@"
fi
loader=$1
program=$2
# With no window manager on the X server, Wine would leave maximising to one
# that never comes and wait two seconds for it at every hidden window; the
# windows of the test program and of the program it starts are unmanaged.
for exe in "$(basename "$program")" kestrav-unpacker.exe; do
  "$loader" reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1 || true
done
status=0
if [ -n "${KVFS_LOG_PIXELS:-}" ]; then
  trap '"$loader" reg delete "HKCU\\Control Panel\\Desktop" /v LogPixels /f >/dev/null 2>&1 || true; wineserver -k 2>/dev/null || true' EXIT
  for dpi in $KVFS_LOG_PIXELS; do
    # Each Wine process reads the density as it starts.
    "$loader" reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    echo "== $dpi pixels per inch"
    KVFS_LOG_PIXELS=$dpi "$loader" "${@:2}" || status=$?
  done
else
  "$loader" "${@:2}" || status=$?
fi
# The program itself goes back to Wine's defaults for everyone else.
"$loader" reg delete "HKCU\\Software\\Wine\\AppDefaults\\kestrav-unpacker.exe" /f >/dev/null 2>&1 || true
wineserver -k 2>/dev/null || true
exit $status
