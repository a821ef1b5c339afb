#!/usr/bin/env bash
# Times `kvfs unpack --output DIR` against `tar -xf` of the same files into a
# fresh folder, alternating the two, and reports per set the median of the
# per-run ratios kvfs/tar and the peak memory of each (/usr/bin/time -v).
#
#   bench/run.sh [-n RUNS] [-k KVFS] [-l LOG] [SET...]     SET: big small deep
#
#   -n RUNS  runs of each program per set (default 9)
#   -k KVFS  the kvfs to time (default: build/bench-native/bin/kvfs, built
#            as a release build if missing)
#   -l LOG   where kvfs's log lines (stdout) go: /dev/null (default) or
#            "file" for a file in the output's file system
#   -p LIB   LD_PRELOAD for kvfs only (bench/no-copy-file-range.so to time
#            the read and write path)
#
# Archives are made once under build/bench-data (about 1.4 GB) and are read
# once before timing, so both programs read them from the page cache. Before
# every timed run the previous output is removed and `sync` is run, outside
# the timing. Each iteration runs both programs, the first of them taking
# turns, so slow drift from other load on the machine hits both alike.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
runs=9
kvfs=""
log=/dev/null
preload=""
while getopts "n:k:l:p:" option; do
  case $option in
    n) runs=$OPTARG ;;
    k) kvfs=$OPTARG ;;
    l) log=$OPTARG ;;
    p) preload=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(big small deep)

build=$ROOT/build/bench-native
if [ -z "$kvfs" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" --target kvfs make_archives >/dev/null
  kvfs=$build/bin/kvfs
fi
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

data=${BENCH_DATA:-$ROOT/build/bench-data}
work=$data/out
mkdir -p "$data"
for set in "${sets[@]}"; do
  if [ ! -f "$data/$set.vfs" ] || [ ! -f "$data/$set.tar" ]; then
    "$build/bin/make_archives" "$data" "$set" >/dev/null
  fi
  cat "$data/$set.vfs" "$data/$set.tar" >/dev/null
done

fresh() {
  rm -rf "$work"
  mkdir -p "$work/tree"
  sync
}

# Runs one program under /usr/bin/time -v; sets `elapsed` (seconds) and `rss` (KiB).
timed() {
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -v -o "$work/time.txt" "$@"
  end=$EPOCHREALTIME
  elapsed=$(echo "$end - $start" | bc -l)
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
}

run_kvfs() {
  local set=$1 out=/dev/null
  fresh
  [ "$log" = file ] && out=$work/log.txt
  if [ -n "$preload" ]; then
    timed env LD_PRELOAD="$preload" "$kvfs" unpack --output "$work/tree" "$data/$set.vfs" >"$out"
  else
    timed "$kvfs" unpack --output "$work/tree" "$data/$set.vfs" >"$out"
  fi
}

run_tar() {
  local set=$1
  fresh
  timed tar -xf "$data/$set.tar" -C "$work/tree"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "kvfs: $kvfs${preload:+ (LD_PRELOAD=$preload)}; log to ${log}; $runs runs; $(nproc) cores; $(uname -r)"
printf "%-6s %10s %10s %10s %10s %10s %12s %12s\n" set "kvfs s" "tar s" "ratio" "min ratio" "max ratio" "kvfs KiB" "tar KiB"
for set in "${sets[@]}"; do
  ratios=() kvfs_times=() tar_times=()
  kvfs_peak=0 tar_peak=0
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then order=(kvfs tar); else order=(tar kvfs); fi
    for program in "${order[@]}"; do
      "run_$program" "$set"
      if [ "$program" = kvfs ]; then
        kvfs_time=$elapsed
        ((rss > kvfs_peak)) && kvfs_peak=$rss
      else
        tar_time=$elapsed
        ((rss > tar_peak)) && tar_peak=$rss
      fi
    done
    kvfs_times+=("$kvfs_time")
    tar_times+=("$tar_time")
    ratios+=("$(echo "$kvfs_time / $tar_time" | bc -l)")
    [ -n "${BENCH_VERBOSE:-}" ] && printf "  run %d: kvfs %.3f s, tar %.3f s\n" "$i" "$kvfs_time" "$tar_time" >&2
  done
  printf "%-6s %10.3f %10.3f %10.3f %10.3f %10.3f %12d %12d\n" "$set" \
    "$(printf "%s\n" "${kvfs_times[@]}" | median)" "$(printf "%s\n" "${tar_times[@]}" | median)" \
    "$(printf "%s\n" "${ratios[@]}" | median)" \
    "$(printf "%s\n" "${ratios[@]}" | sort -g | head -1)" "$(printf "%s\n" "${ratios[@]}" | sort -g | tail -1)" \
    "$kvfs_peak" "$tar_peak"
done
rm -rf "$work"
