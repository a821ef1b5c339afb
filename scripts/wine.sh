#!/usr/bin/env bash
# One Wine command line of the project: the loader scripts/wine-env.sh
# chooses, its prefix, and the Russian locale for this command only.
# Usage: scripts/wine.sh PROGRAM [ARGUMENTS...]   (also the tests' emulator)
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KVFS_ROOT/scripts/wine-env.sh"
LC_ALL=$WINE_LOCALE exec "$WINE_LOADER" "$@"
