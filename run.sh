#!/usr/bin/env bash
# ./run.sh ARCHIVE  unpacks ARCHIVE with kvfs (into a folder beside it).
# ./run.sh          opens the Windows program under Wine.
set -euo pipefail
export KVFS_ROOT=$(cd "$(dirname "$0")" && pwd)

"$KVFS_ROOT/scripts/setup.sh"
"$KVFS_ROOT/scripts/build.sh"
source "$KVFS_ROOT/scripts/wine-env.sh"

if [ $# -gt 0 ]; then
  exec "$KVFS_ROOT/build/native/bin/kvfs" unpack "$@"
fi

cd "$KVFS_ROOT"
wine_prefix_ready
program="build/$WINE_TEST_BUILD/bin/kestrav-unpacker.exe"
if [ ! -f "$program" ]; then
  echo "The Windows program does not exist yet: only kvfs is built (./run.sh ARCHIVE)."
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  # xvfb-run chooses the screen; the program's shell tells which.
  echo "No display here: the program runs under Wine on a virtual screen (Xvfb) that nobody sees."
  echo "Ctrl+C ends it. From another terminal, with the settings below, take a look at the screen"
  echo "(import -window root shot.png) or drive the program (xdotool):"
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c \
    'echo "  export DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY"; exec "$0" explorer /desktop=kestrav,1024x768 "$1"' \
    "$WINE" "$program"
fi
exec "$WINE" "$program"
