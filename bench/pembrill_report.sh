#!/usr/bin/env bash
# Pembrill's printed marker report of 5000 markers (HTML built, page loaded, PDF printed, one body update) beside
# xmlstarlet writing the same table as HTML from the same file: seconds and peak memory.
#
# Usage: bench/pembrill_report.sh [build dir]   (configure with -DTW_BUILD_BENCH=ON; a Release build gives the
# figures to quote). The marker file is made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
markers=$bench_dir/markers_5000.xml
mkdir -p "$bench_dir"
if [ ! -s "$markers" ]; then
  awk 'BEGIN { print "<?xml version=\"1.0\"?><xmeml version=\"5\"><sequence><name>Bench</name>";
    for (i = 1; i <= 5000; i++)
      printf "<marker><name>Marker %d &amp; more</name><comment>Check shot %d</comment><in>%d</in><out>%d</out></marker>\n", i, i, i * 50, i % 3 ? i * 50 + 150 : -1;
    print "</sequence></xmeml>" }' > "$markers"
fi
bench=$build/bench/tw_pembrill_report_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
pdf=$bench_dir/markers_5000.pdf
/usr/bin/time -f "Pembrill report: %e s  %M KB peak" "$bench" "$markers" "$pdf"
echo "pages: $(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages/ {print $2}')"
/usr/bin/time -f "xmlstarlet table: %e s  %M KB peak" xmlstarlet sel -t -o "<table>" -m "//marker" -o "<tr><td>" \
  -v name -o "</td><td>" -v in -o "</td><td>" -v out -o "</td><td>" -v comment -o "</td></tr>" -n -b -o "</table>" \
  "$markers" > "$bench_dir/markers_5000_xmlstarlet.html"
