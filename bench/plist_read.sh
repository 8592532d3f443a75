#!/usr/bin/env bash
# Property list reading, ours (tw_plist_read_bench: PropertyList on libplist) beside plistutil converting the same
# files: a 10 MB XML list, a 10 MB binary list of distinct numbers, and the shape that made reading quadratic, a
# 200 KB binary list whose array refers to one object 200,000 times (as a hostile disk image's resource list can).
#
# Usage: bench/plist_read.sh [build dir]   (a Release build gives the figures to quote, e.g.
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON &&
#   cmake --build build/bench --target tw_plist_read_bench)
# The lists are made once in $TW_BENCH_DIR (default /tmp/tw-bench) with Python's plistlib.
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
reader=$build/bench/tw_plist_read_bench
[ -x "$reader" ] || { echo "build $reader first (cmake --build $build --target tw_plist_read_bench)"; exit 1; }
mkdir -p "$bench_dir"
python3 - "$bench_dir" <<'PY'
import os, plistlib, sys
folder = sys.argv[1]
lists = {
    "list-10mb.xml.plist": (lambda: [f"clip {i:07d}" for i in range(380000)], plistlib.FMT_XML),
    "list-10mb.binary.plist": (lambda: list(range(1100000)), plistlib.FMT_BINARY),
    "list-200kb-one-object.binary.plist": (lambda: [True] * 200000, plistlib.FMT_BINARY),
}
for name, (make, fmt) in lists.items():
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            plistlib.dump(make(), f, fmt=fmt)
PY
files=("$bench_dir/list-10mb.xml.plist" "$bench_dir/list-10mb.binary.plist"
  "$bench_dir/list-200kb-one-object.binary.plist")
echo "ours (best of 5):"
"$reader" "${files[@]}"
echo "plistutil, converting each (best of 5, one process per run):"
# shellcheck source=bench/measure.sh
source "$(dirname "$0")/measure.sh"
for file in "${files[@]}"; do
  measure "plistutil -i $(basename "$file")" plistutil -i "$file" -o /dev/null
done
