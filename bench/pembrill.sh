#!/usr/bin/env bash
# Opening a large project XML until the sequence menu is complete (Pembrill's loading), beside xmllint --noout and
# xmlstarlet counting the sequences of the same file: wall seconds and peak memory, best of the runs.
#
# Usage: bench/pembrill.sh [build dir]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build gives the
# figures to quote). The project (50000 clip items in 50 sequences inside 10 bins, a marker every 100 items)
# is made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-5}
project=$bench_dir/project_50000_clipitems.xml
mkdir -p "$bench_dir"
if [ ! -s "$project" ]; then
  echo "Making $project..."
  awk 'BEGIN {
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; print "<!DOCTYPE xmeml>";
    print "<xmeml version=\"5\"><project><name>Bench</name><children>";
    n = 0
    for (b = 1; b <= 10; b++) {
      printf "<bin><name>Reels %d</name><children>\n", b
      for (s = 1; s <= 5; s++) {
        q = (b - 1) * 5 + s
        printf "<sequence id=\"sequence-%d\"><uuid>%08d-0000-0000-0000-000000000000</uuid><name>Reel %d</name>", q, q, q
        print "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><media><video><track>"
        for (c = 1; c <= 1000; c++) {
          n++
          if (c == 501) print "</track></video><audio><track>"
          printf "<clipitem id=\"clipitem-%d\"><name>Shot %d.mov</name><enabled>TRUE</enabled><duration>250</duration>", n, n
          printf "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><start>%d</start><end>%d</end><in>0</in><out>250</out>", c * 250, c * 250 + 250
          printf "<file id=\"file-%d\"><name>Shot %d.mov</name><pathurl>file://localhost/Volumes/Media/Shot%%20%d.mov</pathurl></file>", n, n, n
          if (c % 100 == 0) printf "<marker><name>Note %d</name><comment>check</comment><in>10</in><out>-1</out></marker>", n
          print "</clipitem>"
        }
        print "</track></audio></media></sequence>"
      }
      print "</children></bin>"
    }
    print "</children></project></xmeml>"
  }' > "$project"
fi
bench=$build/bench/tw_pembrill_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
echo "file: $(stat -L -c %s "$project") bytes, $(grep -c '<clipitem ' "$project") clip items"

measure_width=55
# shellcheck source=bench/measure.sh
source "$(dirname "$0")/measure.sh"
"$bench" "$project"
measure "Pembrill open to complete sequence menu" "$bench" "$project"
measure "xmllint --noout" xmllint --noout "$project"
measure "xmlstarlet sel -t -v \"count(//sequence)\"" xmlstarlet sel -t -v "count(//sequence)" "$project"
