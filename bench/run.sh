#!/usr/bin/env bash
# Times `kvfs unpack --output DIR` against `tar -xf` of the same files into a
# fresh folder, taking turns, and reports per set the median of the per-run
# ratios kvfs/tar and the peak memory of each (/usr/bin/time -v). Several
# kvfs (other builds, other options) may be timed in one run, side by side.
#
#   bench/run.sh [-n RUNS] [-k KVFS] [-v LABEL=COMMAND]... [-l LOG] [-p LIB] [-c] [SET...]
#                                                        SET: big small deep
#
#   -n RUNS  runs of each program per set (default 9)
#   -k KVFS  the kvfs to time (default: build/bench-native/bin/kvfs, built
#            as a release build); the same as -v kvfs=KVFS
#   -v LABEL=COMMAND  a kvfs to time, under LABEL in the report; COMMAND is
#            the kvfs followed by options of its unpack, split at spaces:
#            -v before=../before/kvfs -v "j4=build/bench-native/bin/kvfs --jobs 4"
#            Repeatable; every one runs in every iteration.
#   -l LOG   where kvfs's log lines (stdout) go: /dev/null (default) or
#            "file" for a file in the output's file system
#   -p LIB   LD_PRELOAD for kvfs only (bench/no-copy-file-range.so to time
#            the read and write path)
#   -c       check every run's output against tar's, not only the first's
#
# build/bench-native (release) is built first: its make_archives makes the
# archives, and its kvfs is the one timed when none is named. Archives are
# made once under build/bench-data (about 1.4 GB) and are read once before
# timing, so every program reads them from the page cache. Before every timed
# run the previous output is removed and `sync` is run, outside the timing.
# Each iteration runs tar and every kvfs, the first of them taking turns (the
# order rotates by one each iteration), so slow drift from other load on the
# machine hits all alike. In the first iteration (every one with -c), each
# kvfs's output must equal tar's, folders, names and contents, or the run
# stops: a fast wrong result means nothing.
#
# With one kvfs the report has a row per set: kvfs s, tar s (medians), ratio
# (median of ratios), min ratio, max ratio, kvfs KiB, tar KiB (peaks), as
# bench/chart.sh reads it. With several, a block per set with a column per
# program: median ratio to tar, its lowest and highest, median seconds, peak
# KiB.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
runs=9
labels=() commands=()
log=/dev/null
preload=""
check_all=0
add_kvfs() {
  local label=$1 command=$2 other
  if [ -z "$label" ] || [ -z "$command" ] || [[ $label == *[[:space:]]* ]] || [ "$label" = tar ]; then
    echo "a kvfs needs a label (no spaces, not tar) and a command: -v LABEL=COMMAND" >&2
    exit 2
  fi
  for other in "${labels[@]}"; do
    [ "$other" != "$label" ] || { echo "two kvfs labelled $label" >&2; exit 2; }
  done
  labels+=("$label")
  commands+=("$command")
}
while getopts "n:k:v:l:p:c" option; do
  case $option in
    n) runs=$OPTARG ;;
    k) add_kvfs kvfs "$OPTARG" ;;
    v)
      [[ $OPTARG == *=* ]] || { echo "-v takes LABEL=COMMAND, not $OPTARG" >&2; exit 2; }
      add_kvfs "${OPTARG%%=*}" "${OPTARG#*=}"
      ;;
    l) log=$OPTARG ;;
    p) preload=$OPTARG ;;
    c) check_all=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(big small deep)
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "-n takes a number of runs, not $runs" >&2; exit 2; }

build=$ROOT/build/bench-native
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target kvfs make_archives >/dev/null
[ ${#labels[@]} -gt 0 ] || add_kvfs kvfs "$build/bin/kvfs"
for command in "${commands[@]}"; do
  read -ra words <<<"$command"
  [ -x "${words[0]}" ] || { echo "not a program: ${words[0]}" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

data=${BENCH_DATA:-$ROOT/build/bench-data}
work=$data/out
checks=$data/check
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

# Runs one program under /usr/bin/time -v; sets `elapsed` (seconds) and `rss`
# (KiB); returns the program's status.
timed() {
  local start end status=0
  start=$EPOCHREALTIME
  /usr/bin/time -v -o "$work/time.txt" "$@" || status=$?
  end=$EPOCHREALTIME
  elapsed=$(echo "$end - $start" | bc -l)
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  return $status
}

# Runs kvfs number $2 (of labels/commands) on set $1.
run_kvfs() {
  local set=$1 words out=/dev/null status=0
  read -ra words <<<"${commands[$2]}"
  fresh
  [ "$log" = file ] && out=$work/log.txt
  if [ -n "$preload" ]; then
    timed env LD_PRELOAD="$preload" "${words[0]}" unpack "${words[@]:1}" --output "$work/tree" "$data/$set.vfs" >"$out" || status=$?
  else
    timed "${words[0]}" unpack "${words[@]:1}" --output "$work/tree" "$data/$set.vfs" >"$out" || status=$?
  fi
  ((status == 0)) || { echo "set $set: ${labels[$2]} (${commands[$2]}) failed, status $status" >&2; exit 1; }
}

run_tar() {
  local set=$1 status=0
  fresh
  timed tar -xf "$data/$set.tar" -C "$work/tree" || status=$?
  ((status == 0)) || { echo "set $set: tar failed, status $status" >&2; exit 1; }
}

# Writes to $1 what a program's output must match: every folder, every file
# with the SHA-256 of its bytes, anything else by name, in one sorted list.
manifest() {
  (
    cd "$work/tree"
    find . -mindepth 1 -type d -printf 'folder %P\n'
    find . -mindepth 1 ! -type d ! -type f -printf 'other %P\n'
    find . -type f -print0 | xargs -0 -r sha256sum
  ) | LC_ALL=C sort >"$1"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lowest() { sort -g | head -1; }
highest() { sort -g | tail -1; }

kvfs_count=${#labels[@]}
tar_index=$kvfs_count
several=$((kvfs_count > 1))
# A row of the report with several kvfs: a title, then a column per program.
row() { printf "%-12s" "$1"; shift; printf " %10s" "$@"; printf "\n"; }
if ((several)); then
  echo "log to ${log}${preload:+; LD_PRELOAD=$preload}; $runs runs; $(nproc) cores; $(uname -r)"
  for ((k = 0; k < kvfs_count; k++)); do printf "  %-10s %s\n" "${labels[$k]}" "${commands[$k]}"; done
else
  echo "kvfs: ${commands[0]}${preload:+ (LD_PRELOAD=$preload)}; log to ${log}; $runs runs; $(nproc) cores; $(uname -r)"
  printf "%-6s %10s %10s %10s %10s %10s %12s %12s\n" set "kvfs s" "tar s" "ratio" "min ratio" "max ratio" "kvfs KiB" "tar KiB"
fi
mkdir -p "$checks"
for set in "${sets[@]}"; do
  # Per program (the kvfs by number, then tar): its times and peak; per kvfs
  # its ratios to tar; each a list of lines.
  times=() peaks=() ratios=()
  for ((p = 0; p <= tar_index; p++)); do times[p]="" peaks[p]=0 ratios[p]=""; done
  for ((i = 0; i < runs; i++)); do
    check=$((i == 0 || check_all))
    took=()
    for ((n = 0; n <= tar_index; n++)); do
      p=$(((n + i) % (tar_index + 1)))
      if ((p == tar_index)); then run_tar "$set"; else run_kvfs "$set" "$p"; fi
      took[p]=$elapsed
      times[p]+="$elapsed"$'\n'
      ((rss > peaks[p])) && peaks[p]=$rss
      if ((check)); then
        if ((p == tar_index)); then manifest "$checks/$set-tar.txt"; else manifest "$checks/$set-$p.txt"; fi
      fi
    done
    for ((k = 0; k < kvfs_count; k++)); do
      ratios[k]+="$(echo "${took[k]} / ${took[tar_index]}" | bc -l)"$'\n'
      if ((check)) && ! cmp -s "$checks/$set-tar.txt" "$checks/$set-$k.txt"; then
        echo "set $set, run $i: the output of ${labels[$k]} (${commands[$k]}) differs from tar's:" >&2
        echo "  diff $checks/$set-tar.txt $checks/$set-$k.txt" >&2
        exit 1
      fi
    done
    if [ -n "${BENCH_VERBOSE:-}" ]; then
      line="  $set run $i:"
      for ((k = 0; k < kvfs_count; k++)); do line+=" ${labels[$k]} $(printf %.3f "${took[k]}") s,"; done
      printf "%s tar %.3f s\n" "$line" "${took[tar_index]}" >&2
    fi
  done
  rm -f "$checks/$set-"*.txt
  if ((!several)); then
    printf "%-6s %10.3f %10.3f %10.3f %10.3f %10.3f %12d %12d\n" "$set" \
      "$(printf %s "${times[0]}" | median)" "$(printf %s "${times[tar_index]}" | median)" \
      "$(printf %s "${ratios[0]}" | median)" "$(printf %s "${ratios[0]}" | lowest)" "$(printf %s "${ratios[0]}" | highest)" \
      "${peaks[0]}" "${peaks[tar_index]}"
    continue
  fi
  # A block per set, a column per program: tar, then the kvfs as given.
  echo
  row "$set" tar "${labels[@]}"
  cells=(1) low=(1) high=(1) secs=("$(printf %.3f "$(printf %s "${times[tar_index]}" | median)")") mem=("${peaks[tar_index]}")
  for ((k = 0; k < kvfs_count; k++)); do
    cells+=("$(printf %.3f "$(printf %s "${ratios[k]}" | median)")")
    low+=("$(printf %.3f "$(printf %s "${ratios[k]}" | lowest)")")
    high+=("$(printf %.3f "$(printf %s "${ratios[k]}" | highest)")")
    secs+=("$(printf %.3f "$(printf %s "${times[k]}" | median)")")
    mem+=("${peaks[k]}")
  done
  row "  ratio" "${cells[@]}"
  row "  min ratio" "${low[@]}"
  row "  max ratio" "${high[@]}"
  row "  seconds" "${secs[@]}"
  row "  peak KiB" "${mem[@]}"
done
rmdir "$checks" 2>/dev/null || true
rm -rf "$work"
