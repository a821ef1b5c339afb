#!/usr/bin/env bash
# Checks the Linux packages as a user gets them: the .deb's files and
# metadata, installed with dpkg into a throw-away root (and removed again),
# the kvfs found there run on an archive, its manual page and completion, the
# .tar.gz holding the same files, and lintian on the .deb (errors fail).
#
# Usage: check-linux-package.sh DEB TGZ SOURCE_ROOT
set -uo pipefail
deb=$(realpath "$1")
tgz=$(realpath "$2")
source_root=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
package=kestrav-unpacker-kvfs

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: runs the command, which must succeed.
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
quietly() { "$@" >/dev/null 2>&1; }

version=$(sed -n 's/^#define KVFS_VERSION_TEXT "\(.*\)"$/\1/p' "$source_root/app/Version.h")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- metadata
field() { dpkg-deb -f "$deb" "$1"; }
check "the .deb is named as Debian names it" \
  test "$(basename "$deb")" = "${package}_${version}_$(dpkg --print-architecture).deb"
check "Package, Version, Section, Priority, Architecture" test \
  "$(field Package) $(field Version) $(field Section) $(field Priority) $(field Architecture)" = \
  "$package $version utils optional $(dpkg --print-architecture)"
check "a Maintainer with an address" grep -Eq '^.+ <[^@ ]+@[^@ ]+>$' <<<"$(field Maintainer)"
check "a one-line summary and a longer description" \
  test "$(field Description | sed -n '1p;$p' | wc -l)" -eq 2
for library in libc6 libstdc++6; do
  check "Depends names $library, with a version" grep -Eq "(^|, )${library//+/\\+} \(>= [^)]+\)" <<<"$(field Depends)"
done
check "installable here: apt finds every dependency" quietly apt-get install --simulate "$deb"

# --- the files, unpacked into a throw-away root
root=$work/root
dpkg-deb -x "$deb" "$root"
expected_files="./usr/bin/kvfs
./usr/lib/$package/plugins/kvfs.wcx
./usr/share/bash-completion/completions/kvfs
./usr/share/doc/$package/README.ru.md
./usr/share/doc/$package/changelog.gz
./usr/share/doc/$package/copyright
./usr/share/man/man1/kvfs.1.gz"
check "the .deb holds exactly its seven files" \
  test "$(cd "$root" && find . -type f | LC_ALL=C sort)" = "$expected_files"
check "no file and no folder writable by others than root, kvfs executable" \
  test "$(dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--)$/ || $2 != "root/root" {print $1, $6}')" = \
  "-rwxr-xr-x ./usr/bin/kvfs"
check "copyright is the licence" cmp -s "$root/usr/share/doc/$package/copyright" "$source_root/LICENSE"
check "README.ru.md is the Russian guide" cmp -s "$root/usr/share/doc/$package/README.ru.md" "$source_root/docs/README.ru.md"
check "the changelog's entry is this version" \
  grep -q "^$package ($version) " <(zcat "$root/usr/share/doc/$package/changelog.gz")
check "the Double Commander plugin exports the packer entry points, and only them" \
  test "$(nm -D --defined-only "$root/usr/lib/$package/plugins/kvfs.wcx" | awk '$2 == "T" {print $3}' | LC_ALL=C sort | tr '\n' ' ')" = \
  "CanYouHandleThisFile CanYouHandleThisFileW CloseArchive DeleteFiles DeleteFilesW ExtensionInitialize GetBackgroundFlags GetPackerCaps OpenArchive OpenArchiveW PackFiles PackFilesW ProcessFile ProcessFileW ReadHeader ReadHeaderEx ReadHeaderExW SetChangeVolProc SetChangeVolProcW SetProcessDataProc SetProcessDataProcW "
kvfs=$root/usr/bin/kvfs
check "kvfs is stripped" test -z "$(readelf -S "$kvfs" | grep -E '\.symtab|\.debug')"

# --- the installed kvfs at work: its version, then a modder's round trip
check "kvfs --version prints $version" test "$("$kvfs" --version)" = "$version"
mkdir -p "$work/mod/Data/Модели"
printf 'first block\n' >"$work/mod/Data/readme.txt"
printf 'model data\n' >"$work/mod/Data/Модели/модель.x"
(
  cd "$work/mod" || exit 1
  "$kvfs" pack Data Data.vfs >/dev/null &&
    mv Data original &&
    "$kvfs" unpack Data.vfs >unpack.log &&
    diff -r original Data &&
    grep -q 'модель.x' unpack.log &&
    "$kvfs" pack --template Data.vfs Data Data-new.vfs >/dev/null &&
    cmp -s Data.vfs Data-new.vfs
) >"$work/mod.log" 2>&1
check "the installed kvfs packs, unpacks and packs again byte for byte" test $? -eq 0 ||
  cat "$work/mod.log"
"$kvfs" unpack "$work/missing.vfs" >/dev/null 2>&1
check "an archive that is missing: exit status 1" test $? -eq 1
"$kvfs" unpack --bogus "$work/mod/Data.vfs" >/dev/null 2>&1
check "an unknown option: exit status 2" test $? -eq 2

# --- the manual page: found by man under the root, renders without a warning,
# --- and names every command and option of the program's own help
manual=$root/usr/share/man/man1/kvfs.1.gz
check "man finds kvfs(1) under the root" \
  test "$(MANPATH=$root/usr/share/man man -w kvfs 2>/dev/null)" = "$manual"
check "man renders it without a warning" \
  test -z "$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)"
check "groff -ww finds nothing to warn of" test -z "$(zcat "$manual" | groff -ww -man -z 2>&1)"
check "lexgrog reads its NAME line" quietly lexgrog "$manual"
check "the page has the version" grep -q "\"kvfs $version\"" <(zcat "$manual")
manual_text=$(zcat "$manual" | sed 's/\\-/-/g')
completion=$root/usr/share/bash-completion/completions/kvfs
commands=$("$kvfs" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NF > 1 {print $1}')
check "the help names the five commands" test "$(echo $commands)" = "unpack pack list add delete"
for command in "" $commands; do
  # shellcheck disable=SC2086 # no command: the program's own help
  for option in $("$kvfs" $command --help | sed -n '/^Options:/,/^$/p' | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    check "the manual page names ${command:-kvfs} $option" grep -qF -- "$option" <<<"$manual_text"
    [ "$option" = --help ] && [ -n "$command" ] && continue
    check "the completion offers ${command:-kvfs} $option" grep -qF -- "$option" "$completion"
  done
  [ -n "$command" ] && check "the manual page has the command $command" \
    grep -qE "^\.BI? \"?$command( |\"|$)" <<<"$manual_text"
done
for section in SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
  check "the manual page has $section" grep -qx "\.SH \"\?$section\"\?" <<<"$manual_text"
done
check "the manual page shows the round trip" \
  grep -qF "kvfs pack --template Data.vfs Data Data-new.vfs" <<<"$manual_text"

# --- the completion, loaded from the root as bash-completion loads it
if "$here/completion-test.sh" "$root" >"$work/completion.log" 2>&1; then
  echo "ok: bash completion from the package"
else
  cat "$work/completion.log"
  fail "bash completion from the package"
fi

# --- dpkg itself: install into another empty root, list, remove
dpkg_root=$work/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/log"
touch "$dpkg_root/var/lib/dpkg/status" "$dpkg_root/var/lib/dpkg/available"
# The root has no libc6 and so on registered: its dependencies are checked above.
dpkg_in_root() { dpkg --root="$dpkg_root" --force-not-root --force-depends "$@" >>"$work/dpkg.log" 2>&1; }
check "dpkg --root installs it" dpkg_in_root --install "$deb"
check "dpkg lists its files" test "$(dpkg --root="$dpkg_root" --listfiles $package | while read -r path; do
  [ -f "$dpkg_root$path" ] && echo ".$path"
done | LC_ALL=C sort)" = "$expected_files"
check "kvfs runs from there" test "$("$dpkg_root/usr/bin/kvfs" --version)" = "$version"
check "dpkg --root removes it" dpkg_in_root --purge $package
check "nothing of it is left" test ! -e "$dpkg_root/usr"
[ "$failures" -eq 0 ] || cat "$work/dpkg.log"

# --- the .tar.gz: the same files under one folder, in place of /usr
tar -xzf "$tgz" -C "$work"
top=$work/$(basename "$tgz" .tar.gz)
check "the .tar.gz has one folder named after it" test -d "$top" -a "$(tar -tzf "$tgz" | cut -d/ -f1 | sort -u | wc -l)" -eq 1
check "the .tar.gz holds the .deb's files, byte for byte" diff -r "$root/usr" "$top"

# --- lintian: errors fail, the rest is shown
lintian_output=$(lintian --allow-root --display-info --pedantic "$deb" 2>&1)
lintian_status=$?
echo "lintian:${lintian_output:+$'\n'}${lintian_output:- nothing to report}"
check "lintian finds no error" test "$lintian_status" -eq 0 -a -z "$(grep '^E:' <<<"$lintian_output")"

[ "$failures" -eq 0 ]
