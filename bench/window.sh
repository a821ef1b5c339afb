#!/usr/bin/env bash
# Runs bench/window_bench.cpp (the main window's log against a silent
# reporter) under Wine on an X server of its own, from a 64-bit Windows
# build in build/bench-win64 (this machine may not run 32-bit code).
#   bench/window.sh [-s SRC] [RUNS] [SIZE...]
#   bench/window.sh [-s SRC] parts [SIZE]
#
#   -s SRC   the source tree to build and time (default: the one this script
#            is in), built into SRC/build/bench-win64; the Wine set-up and the
#            display stay this tree's, so two trees (before and after a
#            change) are timed in the same conditions
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
src=$ROOT
while getopts "s:" option; do
  case $option in
    s) src=$(cd "$OPTARG" && pwd) ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ -f "$src/bench/window_bench.cpp" ] || { echo "no bench/window_bench.cpp in $src" >&2; exit 1; }
export KVFS_ROOT=$ROOT
source "$ROOT/scripts/wine-env.sh"
wine_prefix_ready
build=$src/build/bench-win64
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-x86_64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" >/dev/null
cmake --build "$build" --target window_bench >/dev/null
echo "window_bench of $src ($(git -C "$src" log -1 --format='%h %s' 2>/dev/null || echo 'not a git tree'))"
exec "$ROOT/tests/ui/run-with-display.sh" "$WINE" "$build/bin/window_bench.exe" "$@"
