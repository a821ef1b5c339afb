#!/usr/bin/env bash
# Configures and builds the three trees: native, 32-bit Windows (the
# product) and, where the tests need it, 64-bit Windows.
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KVFS_ROOT/scripts/wine-env.sh"
cd "$KVFS_ROOT"

configure_and_build() {
  local dir=$1
  shift
  # Configured every time (a second when nothing changed), so a tree made
  # with other settings, such as an older Wine emulator, follows these. The
  # toolchain file is read only when a tree is first made; CMake's warning
  # that a later configure left it unused says nothing.
  cmake -S . -B "build/$dir" -G Ninja --no-warn-unused-cli "$@" >/dev/null
  cmake --build "build/$dir" -j "$(nproc)"
}

configure_and_build native
configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE"
if [ "$WINE_TEST_BUILD" = win64 ]; then
  configure_and_build win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE"
fi
