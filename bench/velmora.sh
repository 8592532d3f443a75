#!/usr/bin/env bash
# Velmora's document: start to a painted window with a two-hour movie, and a plain Save after a metadata
# edit of a 4 GiB movie (an in-place update: the file grows by the new movie header only, the media data
# stays where it is). Runs headless (offscreen).
#
# Usage: bench/velmora.sh [build dir]   (configure with -DTW_BUILD_BENCH=ON; a Release build gives the figures
# to quote). Movies are made once in $TW_BENCH_DIR (default /tmp/tw-bench); the 4 GiB one needs that much space.
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-5}
mkdir -p "$bench_dir"
two_hours=$bench_dir/two_hours.mov
if [ ! -s "$two_hours" ]; then
  echo "Making $two_hours (two hours: 16x16 MJPEG at 25 fps, AAC stereo at 48 kHz, timecode)..."
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i color=c=gray:size=16x16:rate=25:duration=7200 \
    -f lavfi -i anullsrc=r=48000:cl=stereo -t 7200 \
    -c:v mjpeg -q:v 31 -c:a aac -b:a 16k -timecode 10:00:00:00 "$two_hours"
fi
big=$bench_dir/four_gib.mov
if [ ! -s "$big" ]; then
  echo "Making $big (about 4 GiB: 1920x1080 uncompressed 4:2:2 at 25 fps, 42 s)..."
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=42 \
    -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy "$big"
fi
bench=$build/bench/tw_velmora_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
export QT_QPA_PLATFORM=offscreen
echo "two-hour movie: $(stat -L -c %s "$two_hours") bytes"
"$bench" window "$two_hours" "$runs"
work=$bench_dir/four_gib_edit.mov
cp --reflink=auto "$big" "$work"
echo "4 GiB movie: $(stat -L -c %s "$work") bytes"
"$bench" save "$work"
rm -f "$work"
