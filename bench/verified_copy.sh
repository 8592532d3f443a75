#!/bin/sh
# Builds the benchmarks in Release (-O2, no sanitizers) in build-bench/ and runs the verified-copy benchmark:
# the copy of a 2 GiB file to 1, 2 and 3 destinations (MD5 and SHA-1) and the file digests, side by side with
# tee | md5sum / sha1sum. Needs about 8 GiB free in the work folder.
#
#   bench/verified_copy.sh [--dir folder] [--size-mib n] [--keep] [--digests-only]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TW_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTW_SANITIZE=OFF -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON > /dev/null
cmake --build "$build" --target tw_bench_verified_copy -j "${TW_BENCH_JOBS:-3}" > /dev/null
exec "$build/bench/tw_bench_verified_copy" "$@"
