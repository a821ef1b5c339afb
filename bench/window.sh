#!/usr/bin/env bash
# Times the window program against kvfs.exe under the same Wine, on an X
# server of its own, from a 64-bit Windows build in SRC/build/bench-win64
# (this machine may not run 32-bit code):
#
#   bench/window.sh [-s SRC] [-n ROUNDS] [-e ENTRIES] [-b BYTES] [-l] [-a] [VARIANT...]
#
# One archive of ENTRIES entries of BYTES bytes (default 20000 of 200) is
# unpacked beside itself by `kvfs.exe unpack ARCHIVE` (its log to /dev/null)
# and by bench/window_bench.exe in each VARIANT (see window_bench.cpp):
# window (the program's own run, default) and its parts none, log, bar,
# taskbar, messages ("parts" names them all). Each round runs every one of
# them once, the order turning by one each round; the previous output is
# removed and the disk synced outside the timing. Each time is a whole
# process's, Wine's start included, the same for both programs; both have
# the default count of writers. The table gives per variant the median
# seconds, the median of the per-round ratios to kvfs.exe with their
# lowest and highest, and, when none ran, the median per-round difference
# to none per entry: what that part of the window costs, and the median
# processor seconds the run took of the program itself, of the Wine server,
# of the X server and of the whole machine (every process and the kernel).
#
#   -s SRC   the source tree to build and time (default: the one this script
#            is in); the Wine set-up and the display stay this tree's, so
#            two trees (before and after a change) are timed alike
#   -n       rounds (default 3)
#   -l       another program keeps one processor busy during the rounds
#   -a       after the rounds, one more run of the window, untimed, during
#            which another thread asks it every 10 ms for an answer: how
#            long the window kept a click or a repaint waiting
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
arguments=("$@")
src=$ROOT rounds=3 entries=20000 bytes=200 busy=0 answers=0
while getopts "s:n:e:b:la" option; do
  case $option in
    s) src=$(cd "$OPTARG" && pwd) ;;
    n) rounds=$OPTARG ;;
    e) entries=$OPTARG ;;
    b) bytes=$OPTARG ;;
    l) busy=1 ;;
    a) answers=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
variants=()
for variant in "${@:-window}"; do
  case $variant in
    parts) variants+=(none log bar taskbar messages) ;;
    window | none | log | bar | taskbar | messages) variants+=("$variant") ;;
    *) echo "unknown variant $variant" >&2; exit 2 ;;
  esac
done
[ -f "$src/bench/window_bench.cpp" ] || { echo "no bench/window_bench.cpp in $src" >&2; exit 1; }
export KVFS_ROOT=$ROOT
source "$ROOT/scripts/wine-env.sh"
build=$src/build/bench-win64

if [ -z "${KVFS_BENCH_DISPLAY:-}" ]; then
  wine_prefix_ready
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-x86_64.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" >/dev/null
  if ! built=$(cmake --build "$build" --target window_bench kvfs 2>&1); then
    echo "$built" >&2
    exit 1
  fi
  # The prefix's Wine server may serve programs started without this display.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  KVFS_BENCH_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "${arguments[@]}"
fi

bench=$build/bin/window_bench.exe
kvfs=$build/bin/kvfs.exe
work=$ROOT/build/bench-window
archive=$work/Bench.vfs
output=$work/Bench
times=$work/times
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# One Wine server for every run, as for the programs of a session.
wineserver -p
# With no window manager Wine would wait for one at every hidden window.
"$WINE" reg add "HKCU\\Software\\Wine\\AppDefaults\\window_bench.exe\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
busy_pid=
cleanup() {
  if [ -n "$busy_pid" ]; then kill "$busy_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
"$WINE" "$bench" archive "$(windows_path "$archive")" "$entries" "$bytes"
writers=$("$WINE" "$bench" run none "$(windows_path "$archive")" | tr -d '\r')
rm -rf "$output"
if [ "$busy" = 1 ]; then
  (while :; do :; done) &
  busy_pid=$!
fi

# Processor seconds so far: of the whole machine (every process, kernel
# included), of one process by its pid.
machine_cpu() { awk '/^cpu / { printf "%.2f\n", ($2 + $3 + $4 + $7 + $8) / 100 }' /proc/stat; }
process_cpu() {
  if [ -n "$1" ] && [ -f "/proc/$1/stat" ]; then awk '{ printf "%.2f\n", ($14 + $15) / 100 }' "/proc/$1/stat"; else echo 0; fi
}
wineserver_pid=$(pgrep -n '^wineserver' || true)
x_pid=$(pgrep -n -x Xvfb || true)

# Prints the run's seconds and, after them, the processor seconds of the
# program itself, of the Wine server, of the X server and of the machine.
timed() {
  local variant=$1 start end machine0 server0 x0 program_cpu
  rm -rf "$output"
  sync
  machine0=$(machine_cpu) server0=$(process_cpu "$wineserver_pid") x0=$(process_cpu "$x_pid")
  start=$(date +%s.%N)
  if [ "$variant" = kvfs.exe ]; then
    program_cpu=$( { /usr/bin/time -f '%U %S' "$WINE" "$kvfs" unpack "$(windows_path "$archive")" >/dev/null; } 2>&1 | tail -1)
  else
    program_cpu=$( { /usr/bin/time -f '%U %S' "$WINE" "$bench" run "$variant" "$(windows_path "$archive")" >/dev/null; } 2>&1 | tail -1)
  fi
  end=$(date +%s.%N)
  local written
  written=$(find "$output" -type f | wc -l)
  if [ "$written" != "$entries" ]; then
    echo "$variant wrote $written files of $entries" >&2
    exit 1
  fi
  echo "$(echo "$end - $start" | bc) $(echo "$program_cpu" | awk '{ print $1 + $2 }')" \
    "$(echo "$(process_cpu "$wineserver_pid") - $server0" | bc)" "$(echo "$(process_cpu "$x_pid") - $x0" | bc)" \
    "$(echo "$(machine_cpu) - $machine0" | bc)"
}

programs=(kvfs.exe "${variants[@]}")
: >"$times"
for ((round = 0; round < rounds; round++)); do
  for ((i = 0; i < ${#programs[@]}; i++)); do
    program=${programs[$(((i + round) % ${#programs[@]}))]}
    seconds=$(timed "$program")
    echo "$round $program $seconds" >>"$times"
    echo "  round $((round + 1)) of $rounds: $program $seconds s" >&2
  done
done

answered=
if [ "$answers" = 1 ]; then
  rm -rf "$output"
  sync
  answered=$("$WINE" "$bench" run answers "$(windows_path "$archive")" | tr -d '\r' | tail -1)
fi

if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
  echo "window_bench of $src ($(git -C "$src" log -1 --format='%h %s'))"
else
  echo "window_bench of $src (not a git tree)"
fi
echo "$entries entries of $bytes bytes, $rounds rounds, $writers writers each;" \
  "one processor kept busy: $([ "$busy" = 1 ] && echo yes || echo no); load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$answered" ]; then echo "the window answered a message sent every 10 ms during a run: $answered"; fi
awk -v entries="$entries" -v order="${programs[*]}" '
  function median(list, n,   sorted, i, j, t) {
    for (i = 1; i <= n; i++) sorted[i] = list[i]
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) { t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t }
    return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
  }
  { seconds[$1, $2] = $3; cpu[$1, $2, 1] = $4; cpu[$1, $2, 2] = $5; cpu[$1, $2, 3] = $6; cpu[$1, $2, 4] = $7; rounds = $1 + 1 }
  END {
    printf "%-10s %9s %10s %13s %12s %27s\n", "program", "median s", "/ kvfs.exe", "lowest-highest", "own us/entry",
      "cpu s: program server X all"
    n = split(order, programs, " ")
    for (p = 1; p <= n; p++) {
      name = programs[p]
      low = 1e9; high = 0; withNone = 0
      for (r = 0; r < rounds; r++) {
        s[r + 1] = seconds[r, name]
        ratio[r + 1] = seconds[r, name] / seconds[r, "kvfs.exe"]
        if (ratio[r + 1] < low) low = ratio[r + 1]
        if (ratio[r + 1] > high) high = ratio[r + 1]
        if ((r, "none") in seconds) own[++withNone] = (seconds[r, name] - seconds[r, "none"]) * 1e6 / entries
      }
      cpuText = ""
      for (c = 1; c <= 4; c++) {
        for (r = 0; r < rounds; r++) used[r + 1] = cpu[r, name, c]
        cpuText = cpuText sprintf(" %6.1f", median(used, rounds))
      }
      ownText = withNone && name != "kvfs.exe" && name != "none" ? sprintf("%.0f", median(own, withNone)) : "-"
      printf "%-10s %9.2f %10.2f %6.2f - %-5.2f %12s %s\n", name, median(s, rounds), median(ratio, rounds), low, high, ownText, cpuText
    }
  }' "$times"
