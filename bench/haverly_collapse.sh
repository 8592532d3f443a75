#!/usr/bin/env bash
# Haverly's track collapse on a sequence of 10 video tracks of 500, 1000 and 2000 items each, beside xmllint --noout
# parsing the same file: seconds of each and their ratio, and how the collapse's time grows with the item count.
#
# Usage: bench/haverly_collapse.sh [build dir]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build
# gives the figures to quote). The sequences are made once in $TW_BENCH_DIR (default /tmp/tw-bench): on each track
# the items alternate between clips that a higher track hides whole or in part, clips at half opacity, and clips
# over empty stretches of the track below, so that every rule of the collapse has work.
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-3}
bench=$build/bench/tw_haverly_collapse_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
mkdir -p "$bench_dir"

make_sequence() { # <items per track> <file>
  awk -v n="$1" 'BEGIN {
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; print "<!DOCTYPE xmeml>"
    print "<xmeml version=\"5\"><sequence id=\"bench\"><uuid>BENCH</uuid><name>Bench</name><media><video>"
    for (t = 0; t < 10; t++) {
      print "<track>"
      for (j = 0; j < n; j++) {
        # Each track shifts its items by a quarter of a slot, every other track lies over the gaps of the one below.
        start = j * 40 + (t % 2) * 20 + int(t / 2) * 5; len = (j % 3 == 0) ? 30 : 15
        printf "<clipitem id=\"t%d-%d\"><name>Shot %d</name><enabled>TRUE</enabled><start>%d</start><end>%d</end>", t, j, j, start, start + len
        printf "<in>%d</in><out>%d</out>", j, j + len
        if (j % 5 == 4) printf "<filter><effect><name>Opacity</name><parameter><parameterid>opacity</parameterid><value>50</value></parameter></effect></filter>"
        print "<file id=\"f" j "\"/></clipitem>"
      }
      print "<enabled>TRUE</enabled></track>"
    }
    print "</video></media></sequence></xmeml>"
  }' > "$2"
}

measure_width=40
previous=""
for items in 500 1000 2000; do
  file=$bench_dir/haverly_10x${items}.xml
  [ -s "$file" ] || make_sequence "$items" "$file"
  echo "== 10 tracks of $items items ($(stat -L -c %s "$file") bytes)"
  best=""
  for _ in $(seq "$runs"); do
    read -r _ before after _ parse _ collapse < <("$bench" "$file")
    if [ -z "$best" ] || awk "BEGIN {exit !($collapse < $best)}"; then best=$collapse; fi
  done
  lint=""
  for _ in $(seq "$runs"); do
    t0=$(date +%s.%N); xmllint --noout "$file"; t1=$(date +%s.%N)
    seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$lint" ] || awk "BEGIN {exit !($seconds < $lint)}"; then lint=$seconds; fi
  done
  printf "%-${measure_width}s %8.3f s  (items %d -> %d, parse %.3f s)\n" "collapse" "$best" "$before" "$after" "$parse"
  printf "%-${measure_width}s %8.3f s\n" "xmllint --noout" "$lint"
  awk -v a="$best" -v b="$lint" 'BEGIN { printf "ratio collapse / xmllint: %.0f\n", (b > 0 ? a / b : 0) }'
  if [ -n "$previous" ]; then
    awk -v a="$best" -v b="$previous" 'BEGIN { printf "growth against half the items: x%.2f\n", a / b }'
  fi
  previous=$best
done
