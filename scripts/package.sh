#!/usr/bin/env bash
# Builds the release zip of the 32-bit Windows programs with CPack:
# build/win32/package/kestrav-unpacker-<version>-win32.zip, holding
# kestrav-unpacker.exe, kvfs.exe, README.ru.md and LICENSE.txt.
# Prints the zip's path.
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$KVFS_ROOT"

if [ ! -f build/win32/build.ninja ]; then
  cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine >/dev/null
fi
cmake --build build/win32 -j "$(nproc)" --target kestrav-unpacker kvfs
rm -rf build/win32/package
(cd build/win32 && cpack -G ZIP >/dev/null)
ls build/win32/package/*.zip
