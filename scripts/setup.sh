#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, and
# prepares the Wine prefix. Idempotent, and quick when everything is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ python3
  googletest libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 xvfb xauth xdotool imagemagick x11-utils
  # Wine as a Russian Windows: its own fonts ("MS Sans Serif", Marlett) and the locale
  fonts-wine locales
  clang libclang-rt-14-dev
  # bench/run.sh: peak memory and arithmetic; bench/chart.sh: the chart
  time bc gnuplot-nox fonts-dejavu-core
  # the Linux package (dpkg-shlibdeps for its dependencies) and its checks
  dpkg-dev lintian bash-completion man-db groff-base
  # the Windows setup (makensis) and its check (7zz reads NSIS setups)
  nsis 7zip
  # the programs' resources read back (llvm-readobj); signing the release and its test
  llvm osslsigncode openssl
  # the plugin zip (scripts/package.sh); the real client of the plugin (tests/plugin/doublecmd.sh)
  unzip doublecmd-gtk
  # trials by hand on a file system without unnamed files (docs/reliability.md)
  exfat-fuse exfatprogs
)
# wine32 is Wine's 32-bit part; it can only run where the machine runs 32-bit code.
foreign_packages=(wine32:i386)

missing=()
for package in "${packages[@]}" "${foreign_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Russian locale that Wine's command lines get (scripts/wine-env.sh).
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
  if ! grep -qx 'ru_RU.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ru_RU.UTF-8 UTF-8' >>/etc/locale.gen
  fi
  locale-gen >/dev/null
fi
