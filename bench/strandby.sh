#!/bin/sh
# Builds the benchmarks in Release (-O2, no sanitizers) in build-bench/ and runs tw_strandby_bench (see its source
# for what it measures). Arguments go to the benchmark: [--dir folder] [--runs n].
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TW_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTW_SANITIZE=OFF -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON > /dev/null
cmake --build "$build" --target tw_strandby_bench tw_systool -j "${TW_BENCH_JOBS:-3}" > /dev/null
exec "$build/bench/tw_strandby_bench" "$@"
