#!/usr/bin/env bash
# Peak memory of `kvfs unpack` on long chains: archives of N chained blocks
# of one empty file each (make_archives' chainN sets), or with -w of one
# block of N empty files (wideN), one run per size: peak resident set size
# from /usr/bin/time -v, and the growth per block (or file) between
# successive sizes.
#
#   bench/chain_memory.sh [-k KVFS] [-o DIR] [-w] [N...]   (default: 25000 50000 100000 200000)
#
#   -w      archives of one first block of N empty files instead (the wideN
#           sets), and the growth per file
#   -o DIR  where the trees are written and removed again (default: beside
#           the archives); memory does not depend on it, so a tmpfs such as
#           /dev/shm spares a slow disk hundreds of thousands of folders
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
kvfs=""
output=""
set_prefix=chain unit=block
while getopts "k:o:w" option; do
  case $option in
    k) kvfs=$OPTARG ;;
    o) output=$OPTARG ;;
    w) set_prefix=wide unit=file ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(25000 50000 100000 200000)

build=$ROOT/build/bench-native
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target kvfs make_archives >/dev/null
[ -n "$kvfs" ] || kvfs=$build/bin/kvfs
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

data=${BENCH_DATA:-$ROOT/build/bench-data}
work=${output:-$data}/kvfs-chain-out
mkdir -p "$data"
echo "kvfs: $kvfs"
printf "%-8s %12s %14s\n" "${unit}s" "peak KiB" "bytes/$unit"
previous_count=0 previous_peak=0
for count in "${sizes[@]}"; do
  set_name=$set_prefix$count
  [ -f "$data/$set_name.vfs" ] || "$build/bin/make_archives" "$data" "$set_name" >/dev/null
  rm -rf "$work"
  mkdir -p "$work"
  /usr/bin/time -v -o "$work.time" "$kvfs" unpack --output "$work/tree" "$data/$set_name.vfs" >/dev/null
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work.time")
  growth="-"
  if ((previous_count > 0)); then
    growth=$(echo "($peak - $previous_peak) * 1024 / ($count - $previous_count)" | bc -l)
    growth=$(printf "%.1f" "$growth")
  fi
  printf "%-8s %12d %14s\n" "$count" "$peak" "$growth"
  previous_count=$count previous_peak=$peak
done
rm -rf "$work" "$work.time"
