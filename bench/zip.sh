#!/bin/sh
# Builds the benchmarks in Release (-O2, no sanitizers) in build-bench/ and runs tw_zip_bench (see its source
# for what it measures). Arguments go to the benchmark: [--dir folder] [--clips n] [--clip-mib n]
# [--small-files n] [--small-kib n]. The default card is 8 GiB; the run needs twice that free in the folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TW_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTW_SANITIZE=OFF -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON > /dev/null
cmake --build "$build" --target tw_zip_bench -j "${TW_BENCH_JOBS:-3}" > /dev/null
exec "$build/bench/tw_zip_bench" "$@"
