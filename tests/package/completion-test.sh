#!/usr/bin/env bash
# Loads bash-completion and kvfs's completion as an interactive bash would,
# completes command lines as if Tab were pressed at their end (in a folder
# of archives, other files and folders) and checks what is offered.
#
# Usage: completion-test.sh [COMPLETION_FILE | ROOT]
#   COMPLETION_FILE  sourced (default: cli/kvfs-completion.bash)
#   ROOT             a folder where a package was unpacked: the completion is
#                    loaded from ROOT/usr/share the way bash-completion finds
#                    a command's completion on first use
set -uo pipefail
source_or_root=$(realpath "${1:-$(dirname "$0")/../../cli/kvfs-completion.bash}")
bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || { echo "needs $bash_completion (Debian package bash-completion)" >&2; exit 1; }

# bash-completion reads unset variables and fails commands on purpose.
set +u
source "$bash_completion"
if [ -d "$source_or_root" ]; then
  XDG_DATA_DIRS=$source_or_root/usr/share __load_completion kvfs
else
  source "$source_or_root"
fi
if ! complete -p kvfs 2>/dev/null | grep -q -- '-F _kvfs kvfs$'; then
  echo "FAILED: no completion of kvfs from $source_or_root" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir Data mods 'Моды'
touch Data.vfs Data.txt Sounds.VFS 'Модели.vfs' notes.txt mods/inside.vfs

# Sets COMP_* for LINE as bash does (words split at blanks and at "=", the
# cursor at the end), runs the completion and prints what it offers, sorted,
# on one line.
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -r -a COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *[\ =] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kvfs kvfs "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}

failures=0
# line | what Tab offers there
cases=(
  'kvfs |add delete list pack unpack'
  'kvfs un|unpack'
  'kvfs --|--help --version'
  'kvfs unpack --o|--only --output'
  'kvfs unpack --|--help --jobs --keep-existing --only --output'
  'kvfs unpack --j|--jobs'
  'kvfs pack --|--help --template'
  'kvfs list --|--help --json'
  'kvfs unpack Da|Data Data.vfs'
  'kvfs unpack |Data Data.vfs Sounds.VFS mods Модели.vfs Моды'
  'kvfs unpack Data.vfs Мо|Модели.vfs Моды'
  'kvfs unpack --keep-existing mods/|mods/inside.vfs'
  'kvfs unpack --output |Data mods Моды'
  'kvfs unpack --output=|Data mods Моды'
  'kvfs unpack --output mods Da|Data Data.vfs'
  'kvfs unpack --only |'
  'kvfs unpack --only Data D|Data Data.vfs'
  'kvfs unpack -j |1 2 4 8'
  'kvfs unpack --jobs |1 2 4 8'
  'kvfs unpack --jobs=|1 2 4 8'
  'kvfs unpack --jobs 1|1'
  'kvfs unpack -j 4 |Data Data.vfs Sounds.VFS mods Модели.vfs Моды'
  'kvfs unpack -j 4 Data.vfs --only Data -j 2 Мо|Модели.vfs Моды'
  'kvfs unpack -j4 D|Data Data.vfs'
  'kvfs pack -j |'
  'kvfs pack |Data mods Моды'
  'kvfs pack Data |Data Data.vfs Sounds.VFS mods Модели.vfs Моды'
  'kvfs pack Data Data.vfs |'
  'kvfs pack --template |Data Data.vfs Sounds.VFS mods Модели.vfs Моды'
  'kvfs pack --template Data.vfs Da|Data'
  'kvfs list S|Sounds.VFS'
  'kvfs list Data.vfs |'
  'kvfs list --json=|'
  'kvfs unpack -- --|'
  'kvfs a|add'
  'kvfs d|delete'
  'kvfs add --|--backup --help --into'
  'kvfs delete --|--backup --help'
  'kvfs add |Data Data.vfs Sounds.VFS mods Модели.vfs Моды'
  'kvfs add Data.vfs no|notes.txt'
  'kvfs add --into |'
  'kvfs add --into Модели Data.vfs mods/|mods/inside.vfs'
  'kvfs add --backup --into=Модели Data.vfs |Data Data.txt Data.vfs Sounds.VFS mods notes.txt Модели.vfs Моды'
  'kvfs delete D|Data Data.vfs'
  'kvfs delete Data.vfs |'
  'kvfs delete --backup Data.vfs readme.txt |'
)
for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=${case#*|}
  got=$(complete_line "$line")
  if [ "$got" = "$expected" ]; then
    echo "ok: '$line' -> $got"
  else
    echo "FAILED: '$line' offers '$got', not '$expected'"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
