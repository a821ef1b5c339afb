#!/usr/bin/env bash
# Runs bench/window_bench.cpp (the main window's log against a silent
# reporter) under Wine on an X server of its own, from a 64-bit Windows
# build in build/bench-win64 (this machine may not run 32-bit code).
#   bench/window.sh [RUNS] [SIZE...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export KVFS_ROOT=$ROOT
source "$ROOT/scripts/wine-env.sh"
wine_prefix_ready
build=$ROOT/build/bench-win64
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" >/dev/null
cmake --build "$build" --target window_bench >/dev/null
exec "$ROOT/tests/ui/run-with-display.sh" "$WINE" "$build/bin/window_bench.exe" "$@"
