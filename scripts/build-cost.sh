#!/usr/bin/env bash
# What the cold test command costs: runs ./scripts/test.sh from an empty build folder without the compiler
# cache and reports the CPU-seconds (user + system) and wall time of each phase (the build, the fuzzer, the
# tests), the slowest tests and the build folder's size, with the load average before and after (CPU-seconds
# vary less with the machine's load than wall time does). Run it before and after a change to see what the
# change added. Usage: ./scripts/build-cost.sh [extra ctest arguments]
#
# It deletes and rebuilds build/test and build/fuzz (or TW_TEST_BUILD_DIR and TW_FUZZ_BUILD_DIR); TW_JOBS,
# TW_TEST_JOBS and TW_SKIP_FUZZ are passed on to test.sh. The report is also written to <build folder>/cost.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TW_TEST_BUILD_DIR:-build/test}
fuzz=${TW_FUZZ_BUILD_DIR:-build/fuzz}
export TW_TEST_BUILD_DIR=$build TW_FUZZ_BUILD_DIR=$fuzz
rm -rf "$build" "$fuzz"
./scripts/install-deps.sh

phases=$(mktemp)
trap 'rm -f "$phases"' EXIT
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
CCACHE_DISABLE=1 TW_COST_FILE=$phases ./scripts/test.sh "$@" || status=$?
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

report() {
  echo "Cold test command ($(nproc) cores, TW_JOBS=${TW_JOBS:-$(nproc)}, TW_TEST_JOBS=${TW_TEST_JOBS:-$(( ${TW_JOBS:-$(nproc)} / 2 + 1 ))}, no compiler cache), $(date '+%Y-%m-%d %H:%M')"
  echo "load average before: $load_before   after: $load_after"
  # /usr/bin/time also writes a "Command exited with non-zero status" line for a failed phase.
  awk '$1 !~ /^Command/ && NF == 4 {
         cpu = $2 + $3; total += cpu; wall += $4
         if ($1 ~ /^fuzz/) { fuzzcpu += cpu } else if ($1 ~ /^(configure|build|format)$/) { buildcpu += cpu }
         printf "  %-15s %8.0f CPU-s %7.0f s wall\n", $1, cpu, $4 }
       END {
         printf "  %-15s %8.0f CPU-s %7.0f s wall\n", "all", total, wall
         printf "build %.0f CPU-s, tests %.0f CPU-s, fuzzer %.0f CPU-s\n", buildcpu, total - buildcpu - fuzzcpu, fuzzcpu }' \
    "$phases"
  echo "build folder: $(du -sb "$build" | cut -f1) bytes ($(du -sh "$build" | cut -f1)); fuzzer build folder: $(du -sh "$fuzz" 2>/dev/null | cut -f1)"
  # ctest keeps each test's duration from the last run.
  if [ -f "$build/Testing/Temporary/LastTest.log" ]; then
    echo "slowest tests (wall s):"
    awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 } /^Test time = / { printf "  %8.1f  %s\n", $4, name }' \
      "$build/Testing/Temporary/LastTest.log" | sort -rn | head -n 10
  fi
  [ "$status" -eq 0 ] || echo "the test command FAILED (status $status)"
}
report | tee "$build/cost.txt"
exit "$status"
