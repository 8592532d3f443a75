#!/usr/bin/env bash
# Sorrelby's rule engines over a generated project of 50000 clips: a smart range by scene and a smart bin of two
# filters (scene contains "kitchen", duration after "100"), side by side with xmlstarlet extracting the scene of
# every clip of the same file: seconds of each and the ratios.
#
# Usage: bench/sorrelby.sh [build dir]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build gives the
# figures to quote). The project is made once in $TW_BENCH_DIR (default /tmp/tw-bench): every clip has a media file
# in one of 40 folders, a scene among 200 (every fifth a kitchen), a duration and an audio track; every tenth clip
# has no media of its own and finds it through its master clip.
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-3}
clips=${TW_BENCH_CLIPS:-50000}
bench=$build/bench/tw_sorrelby_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
mkdir -p "$bench_dir"
file=$bench_dir/sorrelby_${clips}.xml

if [ ! -s "$file" ]; then
  awk -v n="$clips" 'BEGIN {
    print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"; print "<!DOCTYPE xmeml>"
    print "<xmeml version=\"5\"><project><name>Bench</name><children>"
    for (i = 0; i < n; i++) {
      scene = (i % 5 == 0) ? "Kitchen " (i % 200) : "Scene " (i % 200)
      printf "<clip id=\"c%d\"><uuid>UUID-%d</uuid><name>Clip %d</name><duration>%d</duration>", i, i, i, (i * 7) % 1000
      printf "<rate><timebase>25</timebase></rate><media><video><track><clipitem id=\"v%d\"><masterclipid>M%d</masterclipid>", i, (i % 10 == 9) ? i - 1 : i
      if (i % 10 != 9)
        printf "<file id=\"f%d\"><name>C%d.mov</name><pathurl>file://localhost/Volumes/Media/Day%%20%d/C%d.mov</pathurl></file>", i, i, i % 40, i
      printf "</clipitem></track></video><audio><track><clipitem id=\"a%d\"/></track></audio></media>", i
      printf "<logginginfo><scene>%s</scene></logginginfo></clip>\n", scene
    }
    print "</children></project></xmeml>"
  }' > "$file"
fi
echo "== $clips clips ($(stat -L -c %s "$file") bytes)"

best() { # <current best> <value>
  if [ -z "$1" ] || awk "BEGIN {exit !($2 < $1)}"; then echo "$2"; else echo "$1"; fi
}
open_best=""; range_best=""; bin_best=""; star_best=""
for _ in $(seq "$runs"); do
  read -r _ open _ range _ groups _ bin _ taken < <("$bench" "$file")
  open_best=$(best "$open_best" "$open"); range_best=$(best "$range_best" "$range"); bin_best=$(best "$bin_best" "$bin")
  t0=$(date +%s.%N)
  lines=$(xmlstarlet sel -t -m "//clip" -v "logginginfo/scene" -n "$file" | wc -l)
  t1=$(date +%s.%N)
  star_best=$(best "$star_best" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')")
done
printf "%-44s %8.3f s\n" "open (parse, clips, master clip map)" "$open_best"
printf "%-44s %8.3f s  (%d groups)\n" "smart range by scene" "$range_best" "$groups"
printf "%-44s %8.3f s  (%d clips taken)\n" "smart bin of two filters" "$bin_best" "$taken"
printf "%-44s %8.3f s  (%d lines)\n" "xmlstarlet sel of every clip's scene" "$star_best" "$lines"
awk -v r="$range_best" -v b="$bin_best" -v x="$star_best" \
  'BEGIN { printf "ratio smart range / xmlstarlet: %.2f\nratio smart bin / xmlstarlet: %.2f\n", r / x, b / x }'
