#!/bin/sh
# make coverage: the kernel's and the console's tests and the examples'
# tests run with coverage, every board's tracefile added up with lcov, and
# the HTML report made with genhtml in BUILD/coverage/index.html.
#   scripts/coverage.sh BUILD
set -e
BUILD=$(cd "${1:-build}" && pwd)
OUT="$BUILD/coverage"
RUNS="$OUT/runs"
LCOV="lcov --quiet --rc lcov_branch_coverage=1"
rm -rf "$OUT"
mkdir -p "$RUNS"
for t in test_kernel test_console; do
  echo "== $t, with coverage"
  # (the model test from a fixed seed, so that the figures come out the same)
  MERIDOX_COVERAGE_DIR="$RUNS" MERIDOX_MODEL_BASE=1 "$BUILD/bin/$t" --gtest_brief=1
done
echo "== the examples' tests, with coverage"
PYTHONPATH="$BUILD/python" /usr/bin/python3 -m pytest -q -p no:cacheprovider -p ep7312.pytest_plugin \
  -n auto --ep7312-coverage "$RUNS/examples.info" examples/
# lcov -a per file, in groups (one command line for hundreds of files is long)
set -- "$RUNS"/*.info
$LCOV -a "$1" -o "$OUT/all.info"
shift
while [ $# -gt 0 ]; do
  args=""
  n=0
  while [ $# -gt 0 ] && [ $n -lt 40 ]; do args="$args -a $1"; shift; n=$((n + 1)); done
  $LCOV -a "$OUT/all.info" $args -o "$OUT/all.info"
done
genhtml --quiet --branch-coverage --title "MERIDOX tests" -o "$OUT" "$OUT/all.info"
echo "== the kernel (source/) and the board support (board/)"
$LCOV --extract "$OUT/all.info" "*/source/*" "*/board/*" -o "$OUT/kernel-board.info"
lcov --rc lcov_branch_coverage=1 --summary "$OUT/kernel-board.info"
echo "report: $OUT/index.html"
