#!/usr/bin/env bash
# Time to open a two-hour movie (about half a million samples) and read its tracks with the movie model,
# beside `ffprobe -show_streams` on the same file; then the same movie in fragments (a fragment at every
# key frame, as recorders write them), which the model reads whole into its sample tables.
#
# Usage: bench/movie_open.sh [build dir]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build
# gives the figures to quote). The movie is made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-5}
movie=$bench_dir/two_hours.mov
mkdir -p "$bench_dir"
if [ ! -s "$movie" ]; then
  echo "Making $movie (two hours: 16x16 MJPEG at 25 fps, AAC stereo at 48 kHz, timecode)..."
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i color=c=gray:size=16x16:rate=25:duration=7200 \
    -f lavfi -i anullsrc=r=48000:cl=stereo -t 7200 \
    -c:v mjpeg -q:v 31 -c:a aac -b:a 16k -timecode 10:00:00:00 "$movie"
fi
fragmented=$bench_dir/two_hours_fragmented.mov
if [ ! -s "$fragmented" ]; then
  echo "Making $fragmented (the same movie in fragments)..."
  ffmpeg -hide_banner -loglevel error -y -i "$movie" -map 0 -c copy -movflags frag_keyframe+empty_moov "$fragmented"
fi
bench=$build/bench/tw_movie_open_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }

for file in "$movie" "$fragmented"; do
  echo "== $(basename "$file"): $(stat -L -c %s "$file") bytes"
  echo "movie model (open + read tracks):"
  "$bench" "$file" "$runs"

  echo "ffprobe -show_streams:"
  best=""
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    ffprobe -v error -show_streams "$file" >/dev/null
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "runs $runs min_ms $best"
done
