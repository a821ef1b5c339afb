#!/usr/bin/env bash
# Times `kvfs add` replacing one 1 KiB file in a 1 GiB archive against `cp`
# of the archive, and gives the peak memory of each (/usr/bin/time).
#
#   bench/edit.sh [-n RUNS] [-k KVFS] [-r]
#
#   -n RUNS  runs of each per place (default 5)
#   -k KVFS  the kvfs to time (default: build/bench-native/bin/kvfs, built as
#            a release build)
#   -r       also on a btrfs loop image, where copy_file_range shares extents
#            (needs root and btrfs-progs; the image is unmounted and its loop
#            device detached on every way out)
#
# The archive (build/bench-data/edit.vfs) is made once with `kvfs pack`: 16
# files of 64 MiB of pseudo-random bytes and a 1 KiB `target.bin` at the end
# of the first block. Each run replaces target.bin with one of two 1 KiB
# files in turn, so the archive's size never changes. The archive is read
# once before timing, so both programs read from the page cache; `sync` runs
# before every timed run, outside the timing. Each iteration runs both, the
# first of the two taking turns. The report gives per place the median
# seconds, the median of the per-iteration ratios kvfs/cp with the lowest
# and highest, and the highest peak of each. `cp` is `cp --reflink=never`
# to a new file (removed outside the timing); `cp+mv` also renames the copy
# over the archive, as kvfs puts the new archive in place, so freeing the
# old one's blocks is timed for both. On btrfs `cp-reflink` is plain `cp`,
# which shares the extents there (coreutils 9).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
runs=5
kvfs=""
reflink=0
while getopts "n:k:r" option; do
  case $option in
    n) runs=$OPTARG ;;
    k) kvfs=$OPTARG ;;
    r) reflink=1 ;;
    *) sed -n '2,24p' "$0" >&2; exit 2 ;;
  esac
done

build=$ROOT/build/bench-native
if [ -z "$kvfs" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j 2 --target kvfs >/dev/null
  kvfs=$build/bin/kvfs
fi

data=$ROOT/build/bench-data
mkdir -p "$data"
archive=$data/edit.vfs
if [ ! -f "$archive" ]; then
  tree=$(mktemp -d "$data/edit-tree.XXXXXX")
  for i in $(seq -w 1 16); do
    head -c $((64 << 20)) \
      < <(openssl enc -aes-128-ctr -pass "pass:edit$i" -nosalt -pbkdf2 -in /dev/zero 2>/dev/null) \
      >"$tree/part$i.bin"
  done
  head -c 1024 /dev/zero | tr '\0' 'o' >"$tree/target.bin"
  "$kvfs" pack "$tree" "$archive" >/dev/null
  rm -rf "$tree"
fi
replacements=$(mktemp -d)
mkdir "$replacements/a" "$replacements/b"
head -c 1024 /dev/zero | tr '\0' 'a' >"$replacements/a/target.bin"
head -c 1024 /dev/zero | tr '\0' 'b' >"$replacements/b/target.bin"

mountpoint="" loopdevice=""
cleanup() {
  if [ -n "$mountpoint" ]; then umount "$mountpoint" || umount -l "$mountpoint"; fi
  if [ -n "$loopdevice" ]; then losetup -d "$loopdevice"; fi
  rm -rf "$replacements" ${image:+"$image"} ${mountpoint:+"$mountpoint"}
}
trap cleanup EXIT

# One timed command: prints "seconds peak-KiB".
timed() {
  local measure
  measure=$(mktemp)
  sync
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$measure" "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $(cat "$measure")"
  rm -f "$measure"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times in FOLDER (where the archive is copied first): kvfs add against each
# cp given as LABEL=OPTIONS.
bench_in() {
  local place=$1 folder=$2
  shift 2
  local work=$folder/archive.vfs copy=$folder/copy.vfs
  cp --reflink=never "$archive" "$work"
  cat "$work" >/dev/null
  local results=$folder/results
  : >"$results"
  local i turn label options
  for ((i = 0; i < runs; i++)); do
    local which=$([ $((i % 2)) = 0 ] && echo a || echo b)
    local kvfs_run cp_runs=()
    if [ $((i % 2)) = 0 ]; then
      kvfs_run=$(timed "$kvfs" add "$work" "$replacements/$which/target.bin")
    fi
    for comparison in "$@"; do
      label=${comparison%%=*}
      options=${comparison#*=}
      rm -f "$copy"
      if [[ $label == *+mv ]]; then
        # The copy renamed over the archive, as any in-place tool ends: the
        # old archive's blocks are freed within the time, as for kvfs.
        # shellcheck disable=SC2086
        cp_runs+=("$label $(timed sh -c 'cp '"$options"' "$1" "$2" && mv "$2" "$1"' sh "$work" "$copy")")
      else
        # shellcheck disable=SC2086
        cp_runs+=("$label $(timed cp $options "$work" "$copy")")
      fi
    done
    if [ $((i % 2)) = 1 ]; then
      kvfs_run=$(timed "$kvfs" add "$work" "$replacements/$which/target.bin")
    fi
    rm -f "$copy"
    for turn in "${cp_runs[@]}"; do echo "$turn $kvfs_run" >>"$results"; done
  done
  cmp -s <(tail -c 1024 "$work") "$replacements/$which/target.bin" ||
    { echo "edit bench: the archive does not end with the last replacement" >&2; exit 1; }
  "$kvfs" list "$work" >/dev/null
  for comparison in "$@"; do
    label=${comparison%%=*}
    local rows
    rows=$(awk -v l="$label" '$1 == l' "$results")
    printf '%-8s %-22s kvfs %7.3f s  cp %7.3f s  ratio %6.3f (%6.3f..%6.3f)  kvfs %7d KiB  cp %7d KiB\n' \
      "$place" "$label" \
      "$(awk '{ print $4 }' <<<"$rows" | median)" \
      "$(awk '{ print $2 }' <<<"$rows" | median)" \
      "$(awk '{ print $4 / $2 }' <<<"$rows" | median)" \
      "$(awk '{ print $4 / $2 }' <<<"$rows" | sort -g | head -1)" \
      "$(awk '{ print $4 / $2 }' <<<"$rows" | sort -g | tail -1)" \
      "$(awk '{ print $5 }' <<<"$rows" | sort -g | tail -1)" \
      "$(awk '{ print $3 }' <<<"$rows" | sort -g | tail -1)"
  done
  rm -f "$work" "$copy" "$results"
}

echo "kvfs add replacing 1 KiB in a $(stat -c %s "$archive")-byte archive, $runs runs; $(uname -r), $(nproc) processors"
here=$(mktemp -d "$data/edit-run.XXXXXX")
bench_in "$(stat -f -c %T "$data")" "$here" "cp=--reflink=never" "cp+mv=--reflink=never"
rm -rf "$here"

if [ "$reflink" = 1 ]; then
  image=$(mktemp "$data/edit-btrfs.XXXXXX.img")
  truncate -s 4G "$image"
  mkfs.btrfs -q -f "$image" >/dev/null
  loopdevice=$(losetup -f --show "$image")
  mountpoint=$(mktemp -d)
  mount "$loopdevice" "$mountpoint"
  bench_in btrfs "$mountpoint" "cp=--reflink=never" "cp+mv=--reflink=never" "cp-reflink=--reflink=auto"
fi
