#!/usr/bin/env bash
# Pellorin's parallel scan: scanned frames per second from the start of a document's scan to the arrival of its
# last frame, at the default count of scanners and with one, beside ffmpeg decoding the same movie to 100x75
# (-f null) and ffmpeg's scene detection (-vf scdet -f null), all with every processor, in one run; the ratio to
# decode-only is printed on each row, and the load average before and after.
# Movies: twenty seconds of 1920x1080 at 25 fps, H.264 (8-bit 4:2:0) and ProRes 422 (10-bit).
#
# Usage: bench/pellorin.sh [build dir]   (a Release build, for instance
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON
#   cmake --build build/bench --target tw_pellorin_bench pellorin_framescan pellorin_lumtick)
# The movies are made once in $TW_BENCH_DIR (default /tmp/tw-bench); TW_BENCH_RUNS runs of each (default 3).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
bench=$build/bench/tw_pellorin_bench
tools=$build/Applications/Pellorin.app/Contents/MacOS
for program in "$bench" "$tools/PellorinFrameScan" "$tools/Lumtick"; do
  [ -x "$program" ] || { echo "build $program first (see the usage above)"; exit 1; }
done
mkdir -p "$bench_dir"

h264=$bench_dir/pellorin-h264.mov
prores=$bench_dir/pellorin-prores.mov
if [ ! -s "$h264" ]; then
  echo "Making $h264 ..."
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
    -pix_fmt yuv420p -c:v libx264 -preset veryfast -x264-params keyint=50:bframes=3 "$h264" </dev/null
fi
if [ ! -s "$prores" ]; then
  echo "Making $prores ..."
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
    -pix_fmt yuv422p10le -c:v prores_ks -profile:v 2 "$prores" </dev/null
fi

# The frame cache and the preferences of the runs stay in the benchmark's folder.
export XDG_CACHE_HOME=$bench_dir/pellorin-cache XDG_CONFIG_HOME=$bench_dir/pellorin-config
export QT_QPA_PLATFORM=offscreen
exec "$bench" "$tools/PellorinFrameScan" "$tools/Lumtick" "$h264" "$prores"
