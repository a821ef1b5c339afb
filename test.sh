#!/usr/bin/env bash
# Installs what is missing, builds native and Windows, and runs every test:
# natively and, for the Windows build, under Wine. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")"
export KVFS_ROOT=$PWD

scripts/setup.sh
scripts/build.sh
source scripts/wine-env.sh
wine_prefix_ready

status=0
scripts/check-exe.sh build/win32/bin
echo "== release zip"
packages=$(scripts/package.sh)
python3 tests/package/check-zip.py "$(grep -- '-win32\.zip$' <<<"$packages")" . || status=1
echo "== plugin zip"
python3 tests/package/check-plugin-zip.py "$(grep -- '-wcx-.*\.zip$' <<<"$packages")" || status=1
# --- the setup's contents and version; then, under Wine in a prefix of its
# --- own, installed, a .vfs opened through it, uninstalled.
echo "== Windows setup"
python3 tests/package/check-setup.py "$(grep 'setup\.exe$' <<<"$packages")" \
  "$(grep -- '-win32\.zip$' <<<"$packages")" . || status=1
tests/package/check-setup-wine.sh || status=1
# --- Authenticode: a release signed with a throw-away certificate, and one without.
tests/package/check-signing.sh || status=1
# --- the .deb installed into a throw-away root and run, its manual page,
# --- bash completion, the .tar.gz, lintian.
echo "== Linux package"
tests/package/check-linux-package.sh "$(grep '\.deb$' <<<"$packages")" \
  "$(grep '\.tar\.gz$' <<<"$packages")" . || status=1

echo "== native tests"
ctest --test-dir build/native --output-on-failure || status=1
echo "== Windows tests under Wine ($WINE_TEST_BUILD)"
ctest --test-dir "build/$WINE_TEST_BUILD" --output-on-failure || status=1
# --- Windows program: the real .exe end to end under Wine and Xvfb.
echo "== Windows program end to end"
scripts/e2e-windows.sh || status=1
wineserver -k 2>/dev/null || true
# --- the shipped 32-bit programs under emulated 32-bit Wine: set-up about
# --- 20 minutes once, then several minutes a run, so only when asked for.
if [ "${KVFS_TEST_32BIT:-}" = 1 ]; then
  echo "== 32-bit programs under emulation (KVFS_TEST_32BIT=1)"
  scripts/smoke-32bit.sh || status=1
fi
# --- reliability: both fuzz targets for 60 s (at once), after replaying the
# --- kept findings; skipped where clang is missing. scripts/fuzz-long.sh runs longer.
echo "== fuzz (60 s)"
scripts/fuzz-run.sh 60 || status=1
exit $status
