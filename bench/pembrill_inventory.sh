#!/usr/bin/env bash
# Pembrill's media inventory of a generated project (50 sequences x 1000 clip items, 5000 files, each written in
# full at its first use; 500 of them on disk) beside xmlstarlet counting the first-file ids of the video clip items
# of the same file: wall seconds and peak memory, best of the runs. A last run also asks the counts of 200 ids one
# query each and compares them with the inventory's.
#
# Usage: bench/pembrill_inventory.sh [build dir]   (configure with -DTW_BUILD_BENCH=ON; a Release build gives the
# figures to quote). The project is made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-3}
project=$bench_dir/inventory_50x1000.xml
media=$bench_dir/inventory_media
mkdir -p "$bench_dir" "$media"
if [ ! -s "$project" ]; then
  echo "Making $project..."
  for f in $(seq 1 500); do head -c $((f * 100)) /dev/zero > "$media/Shot $f.mov"; done
  awk -v media="$media" 'BEGIN {
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; print "<!DOCTYPE xmeml>";
    print "<xmeml version=\"5\"><project><name>Inventory</name><children>";
    n = 0
    for (q = 1; q <= 50; q++) {
      printf "<sequence id=\"sequence-%d\"><name>Reel %d</name><media><video><track>\n", q, q
      for (c = 1; c <= 1000; c++) {
        n++
        f = (n - 1) % 5000 + 1
        if (c == 501) print "</track></video><audio><track>"
        printf "<clipitem id=\"clipitem-%d\"><name>Shot %d</name><start>%d</start><end>%d</end>", n, f, c * 250, c * 250 + 250
        if (!(f in written)) {
          written[f] = 1
          dir = f <= 500 ? media : "/Volumes/Media"
          gsub(/ /, "%20", dir)
          printf "<file id=\"file-%d\"><name>Shot %d.mov</name><pathurl>file://localhost%s/Shot%%20%d.mov</pathurl></file>", f, f, dir, f
        } else {
          printf "<file id=\"file-%d\"/>", f
        }
        print "</clipitem>"
      }
      print "</track></audio></media></sequence>"
    }
    print "</children></project></xmeml>"
  }' > "$project"
fi
bench=$build/bench/tw_pembrill_inventory_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
echo "file: $(stat -L -c %s "$project") bytes, $(grep -c '<clipitem ' "$project") clip items, $(grep -c '<pathurl>' "$project") files"

# shellcheck source=bench/measure.sh
source "$(dirname "$0")/measure.sh"
"$bench" "$project"
measure "Pembrill media inventory (parse, rows, sizes, usage counts)" "$bench" "$project"
measure "xmlstarlet sel ... file[1] -v @id | sort | uniq -c" bash -c \
  "xmlstarlet sel -t -m '//sequence/media[1]/video[1]/track/clipitem/file[1]' -v @id -n '$project' | sort | uniq -c"
"$bench" "$project" --check 200
