#!/usr/bin/env bash
# Vantry's check over parallel VantryFrameScanAVF processes: frames per second of a clean run and of a run in
# which every frame gives a row, beside ffmpeg's signalstats and ffmpeg decoding only with the same total threads,
# in one run; the ratios to decode-only, the report calls per second on the main thread and the load average
# before and after. Movies: twenty seconds of 1920x1080 at 25 fps, ProRes 422 (10-bit) and H.264 (8-bit).
#
# Usage: bench/vantry.sh [build dir]   (a Release build, for instance
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON
#   cmake --build build/bench --target tw_vantry_bench vantry_framescanavf)
# The movies are made once in $TW_BENCH_DIR (default /tmp/tw-bench); TW_BENCH_RUNS runs of each (default 3).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
bench=$build/bench/tw_vantry_bench
tools=$build/Applications/Vantry.app/Contents/MacOS
for program in "$bench" "$tools/VantryFrameScanAVF"; do
  [ -x "$program" ] || { echo "build $program first (see the usage above)"; exit 1; }
done
mkdir -p "$bench_dir"

prores=$bench_dir/vantry-prores.mov
h264=$bench_dir/vantry-h264.mov
if [ ! -s "$prores" ]; then
  echo "Making $prores ..."
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
    -pix_fmt yuv422p10le -c:v prores_ks -profile:v 2 "$prores" </dev/null
fi
if [ ! -s "$h264" ]; then
  echo "Making $h264 ..."
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
    -pix_fmt yuv420p -c:v libx264 -preset veryfast -x264-params keyint=50:bframes=3 "$h264" </dev/null
fi

# The preferences and the runtime folder of the runs stay in the benchmark's folder.
export XDG_CONFIG_HOME=$bench_dir/vantry-config
export QT_QPA_PLATFORM=offscreen
exec "$bench" "$tools" "$prores" "$h264"
