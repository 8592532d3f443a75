#!/usr/bin/env bash
# Pembrill's marker and effect lists: opening a generated project (50 sequences of 1000 clip items, 5000 filters,
# 7000 markers) until both lists are filled, beside xmlstarlet listing the same markers and filters; wall seconds
# and peak memory, best of the runs. Then the seconds to write the marker list of all 7000 markers and to offset
# 1000 marker rows.
#
# Usage: bench/pembrill_lists.sh [build dir]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build gives
# the figures to quote). The project is made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-5}
project=$bench_dir/project_lists_7000_markers.xml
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
        print "<timecode><rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate><frame>90000</frame><displayformat>NDF</displayformat></timecode>"
        print "<media><video><track>"
        for (c = 1; c <= 1000; c++) {
          n++
          if (c == 501) print "</track></video><audio><track>"
          printf "<clipitem id=\"clipitem-%d\"><uuid>c-%d</uuid><name>Shot %d.mov</name><start>%d</start><end>%d</end><in>0</in><out>250</out>", n, n, n, c * 250, c * 250 + 250
          if (c % 10 == 0) printf "<filter><enabled>TRUE</enabled><effect><name>Blur %d</name><mediatype>video</mediatype></effect></filter>", n
          if (c % 10 == 0) printf "<marker><name>Note %d</name><comment>check &lt;CHAPTER&gt;</comment><color><alpha>0</alpha><red>48</red><green>191</green><blue>72</blue></color><in>10</in><out>-1</out></marker>", n
          print "</clipitem>"
        }
        print "</track></audio></media>"
        for (m = 1; m <= 40; m++) printf "<marker><name>Reel %d mark %d</name><comment>seq</comment><in>%d</in><out>%d</out></marker>\n", q, m, m * 100, m * 100 + 50
        print "</sequence>"
      }
      print "</children></bin>"
    }
    print "</children></project></xmeml>"
  }' > "$project"
fi
bench=$build/bench/tw_pembrill_lists_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
echo "file: $(stat -L -c %s "$project") bytes, $(grep -o '<marker>' "$project" | wc -l) markers, $(grep -o '<filter>' "$project" | wc -l) filters"

# shellcheck source=bench/measure.sh
source "$(dirname "$0")/measure.sh"
"$bench" "$project" --export "$bench_dir/lists_markers.txt" --offset
measure "Pembrill open to filled marker and effect lists" "$bench" "$project"
measure "xmlstarlet sel -t -m //marker -v name -o '|' -v in -n" \
  xmlstarlet sel -t -m '//marker' -v name -o '|' -v in -n "$project"
measure "xmlstarlet sel -t -m '//*[clipitem or generatoritem]/filter' -v effect/name -n" \
  xmlstarlet sel -t -m '//*[self::clipitem or self::generatoritem]/filter' -v effect/name -n "$project"
