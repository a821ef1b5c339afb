#!/usr/bin/env bash
# Runs the test suites again and again beside two busy shell loops, as on a
# loaded CI machine, to show that no test fails by chance.
# Usage: scripts/steady-loop.sh [NATIVE_ROUNDS [WINE_ROUNDS [CTEST_ARGUMENTS...]]]
#   NATIVE_ROUNDS  rounds of `ctest --test-dir build/native` (default 10)
#   WINE_ROUNDS    rounds of the Wine tree's ctest (default 3)
#   CTEST_ARGUMENTS go to every ctest, e.g. -R core_tests
# The trees must be built (scripts/build.sh). Each round's output is kept in
# build/steady-loop/; the summary at the end names every failed test.
set -uo pipefail
KVFS_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$KVFS_ROOT/scripts/wine-env.sh"
cd "$KVFS_ROOT"

native_rounds=${1:-10}
wine_rounds=${2:-3}
shift $(($# < 2 ? $# : 2))
logs=build/steady-loop
rm -rf "$logs"
mkdir -p "$logs"

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  wait "${busy[@]}" 2>/dev/null
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM
for _ in 1 2; do
  # Ended by the trap; the timeout ends them if this script is killed outright.
  timeout 6h sh -c 'while :; do :; done' &
  busy+=($!)
done

passed=0
failed=0
summary=()
# One round: the tree's whole ctest; the tests that failed go into the summary.
round() {
  local tree=$1 number=$2 log
  log="$logs/$tree-$number.log"
  local started=$SECONDS
  if ctest --test-dir "build/$tree" --output-on-failure "${@:3}" >"$log" 2>&1; then
    passed=$((passed + 1))
    summary+=("$tree round $number: passed ($((SECONDS - started)) s)")
  else
    failed=$((failed + 1))
    # gtest's names of failed cases, or ctest's of failed tests.
    local which
    which=$(grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | grep -v 'listed below' | sed 's/^\[  FAILED  \] //' | sort -u | tr '\n' ' ')
    [ -n "$which" ] || which=$(grep -E '^\s+[0-9]+ - ' "$log" | tr -s ' ' | tr '\n' ' ')
    summary+=("$tree round $number: FAILED ($((SECONDS - started)) s): $which(see $log)")
  fi
  echo "${summary[-1]}"
}

for number in $(seq 1 "$native_rounds"); do round native "$number" "$@"; done
if [ "$wine_rounds" -gt 0 ]; then
  if [ -d "build/$WINE_TEST_BUILD" ] && wine_prefix_ready; then
    for number in $(seq 1 "$wine_rounds"); do round "$WINE_TEST_BUILD" "$number" "$@"; done
  else
    summary+=("$WINE_TEST_BUILD: not built or no Wine prefix; no Wine rounds")
  fi
fi
stop_busy

echo
echo "== steady loop: $passed rounds passed, $failed failed, two busy loops beside them"
printf '%s\n' "${summary[@]}"
[ "$failed" -eq 0 ]
