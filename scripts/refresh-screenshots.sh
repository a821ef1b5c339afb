#!/usr/bin/env bash
# Runs the end-to-end script of the Windows program and copies its
# screenshots into docs/screenshots/, which the README shows. Test runs
# leave their screenshots in the build folder only.
#
# Usage: scripts/refresh-screenshots.sh [BUILD]
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KVFS_ROOT/scripts/wine-env.sh"
build=${1:-$KVFS_ROOT/build/$WINE_TEST_BUILD}
"$KVFS_ROOT/scripts/e2e-windows.sh" "$build"
mkdir -p "$KVFS_ROOT/docs/screenshots"
cp "$build/e2e/main-window.png" "$build/e2e/about-window.png" "$KVFS_ROOT/docs/screenshots/"
echo "docs/screenshots: main-window.png, about-window.png"
