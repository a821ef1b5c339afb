# Sourced by the scripts: Wine settings for the Windows builds.
#
# The product is a 32-bit program. Where this machine can execute 32-bit
# code, the tests run the 32-bit build under Wine's 32-bit part; where it
# cannot (some kernels run without IA-32 emulation), the same code built for
# 64-bit Windows runs under wine64 instead, and the 32-bit build is still
# made and checked.
KVFS_ROOT=${KVFS_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  WINE_LOADER=/usr/lib/wine/wine
  export WINEARCH=win32
  WINE_TEST_BUILD=win32
else
  WINE_LOADER=/usr/lib/wine/wine64
  export WINEARCH=win64
  WINE_TEST_BUILD=win64
fi
export WINE_LOADER WINE_TEST_BUILD
export WINEPREFIX="$KVFS_ROOT/build/wine-$WINEARCH"

# Creates the prefix once (about 15 s).
wine_prefix_ready() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINE_LOADER" wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
}
