# Sourced by the scripts: the one Wine set-up of the project, for run.sh,
# the tests, the end-to-end script, the screenshots and the benchmarks.
#
# The product is a 32-bit program. Where this machine can execute 32-bit
# code, the tests run the 32-bit build under Wine's 32-bit part; where it
# cannot (some kernels run without IA-32 emulation), the same code built for
# 64-bit Windows runs under wine64 instead, and the 32-bit build is still
# made and checked.
#
# Wine runs as a Russian Windows: every Wine command line gets the Russian
# locale (so the ANSI code page is 1251 and "MS Sans Serif" with the Russian
# character set resolves to Wine's own sserifer.fon), and the prefix holds
# Wine's own fonts. The locale goes on Wine's command lines only ($WINE):
# exported, it would give the scripts' own bc, awk, printf and sort a
# decimal comma.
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
WINE_LOCALE=ru_RU.UTF-8
# Every Wine command line: the loader with the locale (scripts/wine.sh).
export WINE="$KVFS_ROOT/scripts/wine.sh"
# Names the set-up a prefix was made with; a prefix made otherwise (or
# before this line existed) is made again.
WINE_PREFIX_SETUP="locale $WINE_LOCALE; fonts from fonts-wine"

# Wine's own fonts, as Debian's fonts-wine installs them.
wine_font_files() {
  dpkg-query -L fonts-wine 2>/dev/null | grep -Ei '\.(fon|ttf)$' || true
}

# Makes the prefix once (about 15 s), or again when its set-up differs.
wine_prefix_ready() {
  local marker="$WINEPREFIX/kvfs-setup"
  if [ -f "$WINEPREFIX/system.reg" ] && [ "$(cat "$marker" 2>/dev/null)" = "$WINE_PREFIX_SETUP" ]; then
    return 0
  fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
  local fonts="$WINEPREFIX/drive_c/windows/Fonts" font copied=0
  mkdir -p "$fonts"
  while read -r font; do
    [ -f "$font" ] || continue
    cp "$font" "$fonts/"
    copied=$((copied + 1))
  done < <(wine_font_files)
  if [ "$copied" -eq 0 ]; then
    echo "wine-env: no fonts from fonts-wine (run scripts/setup.sh)" >&2
    return 1
  fi
  echo "$WINE_PREFIX_SETUP" >"$marker"
}
