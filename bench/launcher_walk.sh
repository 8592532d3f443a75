#!/usr/bin/env bash
# The launcher's walk of an Applications folder (tw_launcher_walk_bench) beside `find -name TWApp.plist` over the
# same folder: 2,000 plain folders spread over three levels and 200 application bundles, each with its marker,
# Info.plist and a MacOS folder, and a few files in every folder.
#
# Usage: bench/launcher_walk.sh [build dir]   (a Release build gives the figures to quote, e.g.
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON &&
#   cmake --build build/bench --target tw_launcher_walk_bench)
# The folder is made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
walker=$build/bench/tw_launcher_walk_bench
[ -x "$walker" ] || { echo "build $walker first (cmake --build $build --target tw_launcher_walk_bench)"; exit 1; }
apps=$bench_dir/launcher-applications
if [ ! -f "$apps/.complete" ]; then
  rm -rf "$apps"
  python3 - "$apps" <<'PY'
import os, sys
root = sys.argv[1]
info = ('<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>'
        '<key>CFBundleName</key><string>{0}</string><key>CFBundleIdentifier</key>'
        '<string>com.tarnwell.{0}</string></dict></plist>')
marker = ('<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>TWGroupName</key>'
          '<string>Group {1}</string><key>TWAppDescription</key><string>Application {0}</string></dict></plist>')
folders = []
for a in range(20):
    for b in range(10):
        for c in range(10):
            folders.append(os.path.join(root, f"Vendor {a}", f"Suite {b}", f"Part {c}"))
for path in folders:
    os.makedirs(path, exist_ok=True)
    for n in range(3):
        with open(os.path.join(path, f"readme {n}.txt"), "w") as f:
            f.write("text\n")
for i in range(200):
    bundle = os.path.join(folders[i * 10], f"App{i:03d}.app")
    os.makedirs(os.path.join(bundle, "Contents", "Resources"))
    os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
    with open(os.path.join(bundle, "Contents", "Info.plist"), "w") as f:
        f.write(info.format(f"App{i:03d}"))
    with open(os.path.join(bundle, "Contents", "Resources", "TWApp.plist"), "w") as f:
        f.write(marker.format(i, i % 7))
PY
  touch "$apps/.complete"
fi
echo "folders: $(find "$apps" -type d -not -path '*.app*' | wc -l), bundles: $(find "$apps" -name '*.app' | wc -l)"
"$walker" "$apps"
# shellcheck source=bench/measure.sh
source "$(dirname "$0")/measure.sh"
printf "%-70s %6d ms\n" "find -name TWApp.plist (best of 5)" "$(best_ms find "$apps" -name TWApp.plist)"
