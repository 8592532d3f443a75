#!/bin/sh
# Builds the benchmarks in Release (-O2, no sanitizers) in build-bench/ and runs tw_tolvanehelper_bench (see its
# source for what it measures), beside inotifywait on the same tree. Arguments go to the benchmark: [--dir folder]
# [--files n] [--rate writes-per-second] [--seconds n].
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TW_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTW_SANITIZE=OFF -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON > /dev/null
cmake --build "$build" --target tw_tolvanehelper_bench -j "${TW_BENCH_JOBS:-3}" > /dev/null
exec "$build/bench/tw_tolvanehelper_bench" "$@"
