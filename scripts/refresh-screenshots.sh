#!/usr/bin/env bash
# Runs the end-to-end script of the Windows program at 96, 120 and 144
# pixels per inch and copies its screenshots into docs/screenshots/, which
# the README shows. Test runs
# leave their screenshots in the build folder only.
#
# Usage: scripts/refresh-screenshots.sh [BUILD]
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KVFS_ROOT/scripts/wine-env.sh"
build=${1:-$KVFS_ROOT/build/$WINE_TEST_BUILD}
shots=$KVFS_ROOT/docs/screenshots
mkdir -p "$shots"
"$KVFS_ROOT/scripts/e2e-windows.sh" "$build"
cp "$build/e2e/main-window.png" "$build/e2e/about-window.png" "$build/e2e/incomplete-files-box.png" \
  "$build/e2e/error-box-held-file.png" "$shots/"
# The same at 125 and 150 % (120 and 144 pixels per inch).
for dpi in 120 144; do
  KVFS_LOG_PIXELS=$dpi "$KVFS_ROOT/scripts/e2e-windows.sh" "$build"
  for window in main-window about-window; do
    cp "$build/e2e-${dpi}dpi/$window.png" "$shots/$window-${dpi}dpi.png"
  done
done
echo "docs/screenshots: main-window.png, about-window.png and their -120dpi and -144dpi versions," \
  "incomplete-files-box.png, error-box-held-file.png"
