#!/usr/bin/env bash
# Builds the release packages with CPack and prints their paths, one a line
# (the builds' own output goes to stderr):
#   build/win32/package/kestrav-unpacker-<version>-win32-setup.exe
#     the setup of the 32-bit Windows programs, in Russian, for the current
#     user (packaging/windows);
#   build/win32/package/kestrav-unpacker-<version>-win32.zip
#     the same files without a setup: kestrav-unpacker.exe, kvfs.exe,
#     README.ru.md and LICENSE.txt;
#   build/win32/package/kestrav-unpacker-wcx-<version>.zip
#     the packer plugin for Total Commander and Double Commander: kvfs.wcx
#     (32-bit), kvfs.wcx64 (64-bit) and pluginst.inf, which Total Commander
#     reads when the zip is opened and offers to install the plugin;
#   build/native/package/kestrav-unpacker-kvfs_<version>_<arch>.deb
#   build/native/package/kestrav-unpacker-kvfs-<version>-linux-<machine>.tar.gz
#     kvfs and its Double Commander plugin for Linux with its manual page, bash completion, the Russian
#     guide and the licence: the .deb under /usr, the .tar.gz the same files
#     under one folder.
# With a code-signing certificate (scripts/sign.sh: KVFS_SIGN_PKCS12,
# KVFS_SIGN_PASSWORD, KVFS_SIGN_TIMESTAMP_URL) both programs and the setup
# are signed with Authenticode; without one the release is unsigned, and a
# line on stderr says so.
# Usage: scripts/package.sh [--windows]   (--windows: the setup and the zip only)
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$KVFS_ROOT"
windows_only=false
if [ "${1:-}" = --windows ]; then windows_only=true; fi

# The 64-bit plugin, which the 32-bit packages ship beside the 32-bit one.
if [ ! -f build/win64/build.ninja ]; then
  cmake -S . -B build/win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 >/dev/null
fi
cmake --build build/win64 -j "$(nproc)" --target kvfs_plugin >&2
if [ ! -f build/win32/build.ninja ]; then
  cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine >/dev/null
fi
cmake -S . -B build/win32 -DKVFS_WCX64="$KVFS_ROOT/build/win64/bin/kvfs.wcx64" >/dev/null
cmake --build build/win32 -j "$(nproc)" --target kestrav-unpacker kvfs kvfs_plugin >&2
rm -rf build/win32/package build/win32/signed
if [ -n "${KVFS_SIGN_PKCS12:-}" ]; then
  # Read by packaging/windows/SignPrograms.cmake, which cpack runs.
  export KVFS_SIGNED_PROGRAMS=$KVFS_ROOT/build/win32/signed
  mkdir -p "$KVFS_SIGNED_PROGRAMS"
else
  echo "package: no code-signing certificate given (KVFS_SIGN_PKCS12): the release is unsigned" >&2
fi
# Stripping stamps a Windows program with the time, unless told one: the
# last commit's, so the setup and the zip hold the same bytes.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
(cd build/win32 && cpack -G NSIS >/dev/null && cpack -G ZIP >/dev/null)
if [ -n "${KVFS_SIGN_PKCS12:-}" ]; then scripts/sign.sh build/win32/package/*-setup.exe; fi
ls build/win32/package/*-setup.exe
ls build/win32/package/*-win32.zip

# The plugin zip: the two plugins as the setup holds them (signed with it), and the install
# description in code page 1251 with Windows line ends, as Total Commander
# reads it; files at the top, stamped with the last commit's time.
release_zip=$(ls build/win32/package/*-win32.zip)
version=$(basename "$release_zip" -win32.zip)
version=${version#kestrav-unpacker-}
plugin_stage=build/win32/package/wcx
mkdir -p "$plugin_stage"
unzip -q -o -j "$release_zip" '*/kvfs.wcx' '*/kvfs.wcx64' -d "$plugin_stage"
sed "s/@VERSION@/$version/" packaging/wcx/pluginst.inf.in | iconv -f UTF-8 -t CP1251 | sed 's/$/\r/' \
  >"$plugin_stage/pluginst.inf"
(cd "$plugin_stage" && touch -d "@$SOURCE_DATE_EPOCH" kvfs.wcx kvfs.wcx64 pluginst.inf &&
  cmake -E tar cf "../kestrav-unpacker-wcx-$version.zip" --format=zip \
    kvfs.wcx kvfs.wcx64 pluginst.inf)
rm -rf "$plugin_stage"
unset SOURCE_DATE_EPOCH
ls build/win32/package/kestrav-unpacker-wcx-*.zip
if $windows_only; then exit 0; fi

# Configured every time (a second when nothing changed): the changelog takes
# the date of the last commit then.
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native -j "$(nproc)" --target kvfs kvfs_plugin kvfs-package-docs >&2
rm -rf build/native/package
(cd build/native && cpack -G "DEB;TGZ" >/dev/null 2>&1) || {
  echo "cpack failed in build/native (the .deb needs dpkg-shlibdeps, from dpkg-dev)" >&2
  exit 1
}
ls build/native/package/*.deb
ls build/native/package/*.tar.gz
