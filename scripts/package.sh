#!/usr/bin/env bash
# Builds the release packages with CPack and prints their paths, one a line
# (the builds' own output goes to stderr):
#   build/win32/package/kestrav-unpacker-<version>-win32.zip
#     the 32-bit Windows programs: kestrav-unpacker.exe, kvfs.exe,
#     README.ru.md and LICENSE.txt;
#   build/native/package/kestrav-unpacker-kvfs_<version>_<arch>.deb
#   build/native/package/kestrav-unpacker-kvfs-<version>-linux-<machine>.tar.gz
#     kvfs for Linux with its manual page, bash completion, the Russian
#     guide and the licence: the .deb under /usr, the .tar.gz the same files
#     under one folder.
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$KVFS_ROOT"

if [ ! -f build/win32/build.ninja ]; then
  cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine >/dev/null
fi
cmake --build build/win32 -j "$(nproc)" --target kestrav-unpacker kvfs >&2
rm -rf build/win32/package
(cd build/win32 && cpack -G ZIP >/dev/null)
ls build/win32/package/*.zip

# Configured every time (a second when nothing changed): the changelog takes
# the date of the last commit then.
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native -j "$(nproc)" --target kvfs kvfs-package-docs >&2
rm -rf build/native/package
(cd build/native && cpack -G "DEB;TGZ" >/dev/null 2>&1) || {
  echo "cpack failed in build/native (the .deb needs dpkg-shlibdeps, from dpkg-dev)" >&2
  exit 1
}
ls build/native/package/*.deb
ls build/native/package/*.tar.gz
