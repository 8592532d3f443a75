#!/usr/bin/env bash
# Lumtick's "-timing" and "-tcfromtime" on a two-hour movie, beside `ffprobe -show_entries stream_tags=timecode`
# on the same file: milliseconds per call (each a fresh process, as Kellicot and Pellorin start it).
#
# Usage: bench/lumtick.sh [build dir]   (a Release build gives the figures to quote, e.g.
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON &&
#   cmake --build build/bench --target lumtick)
# The movie is made once in $TW_BENCH_DIR (default /tmp/tw-bench): two hours of 16x16 MJPEG at 29.97 with a
# drop-frame timecode track and AAC sound.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-50}
movie=$bench_dir/two_hours_2997df.mov
lumtick=$build/tools/lumtick/Lumtick
[ -x "$lumtick" ] || { echo "build $lumtick first (cmake --build $build --target lumtick)"; exit 1; }
mkdir -p "$bench_dir"
if [ ! -s "$movie" ]; then
  echo "Making $movie (two hours at 29.97 with drop-frame timecode)..."
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i color=c=gray:size=16x16:rate=30000/1001:duration=7200 \
    -f lavfi -i anullsrc=r=48000:cl=stereo -t 7200 \
    -c:v mjpeg -q:v 31 -c:a aac -b:a 16k -timecode "01:00:00;00" "$movie"
fi

echo "file: $(stat -L -c %s "$movie") bytes; one hour in: $("$lumtick" "$movie" -tcfromtime 3600000)"
python3 "$here/run_measured.py" "Lumtick -timing" "$runs" "$lumtick" "$movie" -timing
python3 "$here/run_measured.py" "Lumtick -tcfromtime (one hour in)" "$runs" "$lumtick" "$movie" -tcfromtime 3600000
python3 "$here/run_measured.py" "Lumtick -timefortc 02:00:00;00" "$runs" "$lumtick" "$movie" -timefortc "02:00:00;00"
python3 "$here/run_measured.py" "ffprobe -show_entries stream_tags=timecode" "$runs" \
  ffprobe -v error -show_entries stream_tags=timecode "$movie"
