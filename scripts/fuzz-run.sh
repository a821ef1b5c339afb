#!/usr/bin/env bash
# Builds the three fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs them at once for
# SECONDS each. Every kept finding under tests/fuzz/regressions/ is replayed
# first; the seeds of tests/fuzz/seeds/ start the corpus in build/fuzz/corpus.
#   scripts/fuzz-run.sh SECONDS
# Fails when a target finds a crash, a leak, a timeout or an escape; the
# finding is left in build/fuzz/findings/<target>/.
set -euo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$KVFS_ROOT"
seconds=${1:-60}
build=build/fuzz

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing, skipped"
  exit 0
fi

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DKVFS_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$sanitize -fno-omit-frame-pointer" >/dev/null
fi
cmake --build "$build" -j 2 --target fuzz_list fuzz_unpack fuzz_edit make_fuzz_seeds

# The unpack and edit targets write files for each input: memory is the quick place.
work=$(mktemp -d "${FUZZ_TMPDIR:-/dev/shm}/kvfs-fuzz.XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1

# Limits: no input may take more than 10 s, the process more than 2 GiB, or
# one allocation more than 64 MiB (a run needs one 256 KiB copy buffer).
flags=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -max_len=8192 -print_final_stats=1)

status=0
pids=()
targets=(list unpack edit)
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings" "$work/$target"
  # Replay the kept findings of this target: each must pass now.
  regressions=(tests/fuzz/regressions/$target/*)
  if [ -e "${regressions[0]}" ]; then
    TMPDIR=$work/$target "$build/bin/fuzz_$target" "${flags[@]}" "${regressions[@]}" \
      >"$build/regressions-$target.log" 2>&1 || {
      echo "fuzz $target: a kept finding fails again, see $build/regressions-$target.log"
      status=1
    }
  fi
  (
    cd "$work/$target"
    TMPDIR=$work/$target nice -n "${FUZZ_NICE:-10}" "$KVFS_ROOT/$build/bin/fuzz_$target" "${flags[@]}" \
      -max_total_time="$seconds" -artifact_prefix="$KVFS_ROOT/$findings/" \
      "$KVFS_ROOT/$corpus" "$KVFS_ROOT/tests/fuzz/seeds" >"$KVFS_ROOT/$build/fuzz-$target-${seconds}s.log" 2>&1
  ) &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    result=passed
  else
    result=FAILED
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$target-${seconds}s.log" | grep -o '[0-9]*$' || echo '?')
  echo "fuzz $target: $result, $runs inputs in ${seconds} s (log: $build/fuzz-$target-${seconds}s.log)"
  [ $result = passed ] || tail -n 40 "$build/fuzz-$target-${seconds}s.log"
done
exit $status
