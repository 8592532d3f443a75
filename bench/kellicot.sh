#!/bin/sh
# Builds the benchmarks in Release (-O2, no sanitizers) in build-bench/ and runs Kellicot's offload benchmark: a
# generated card (by default 8 GiB: two 3 GiB clips and 2000 files of 1 MiB) to 1, 2 and 3 destinations with MD5
# and SHA-1, each verified by reading the copies back from the disk, side by side with the shell doing the same work
# (tee into the destinations, sync, then dd iflag=direct of each copy into the digest tool). Needs four times the
# card's size free in the work folder (the card and three copies).
#
#   bench/kellicot.sh [--dir folder] [--clips n] [--clip-mib n] [--small-files n] [--small-kib n] [--keep]
#                     [--md5-only]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="${TW_BENCH_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTW_SANITIZE=OFF -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON > /dev/null
cmake --build "$build" --target tw_kellicot_bench -j "${TW_BENCH_JOBS:-3}" > /dev/null
exec "$build/bench/tw_kellicot_bench" "$@"
