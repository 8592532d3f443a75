#!/usr/bin/env bash
# The movie view and the decoders over a movie in memory.
#   1. Playback of 1080p25 ProRes 422 HQ and H.264 in the movie view (the movie's picture as it is in memory),
#      frames shown per second by the view's own count and clock, on 4 cores, beside
#      `ffmpeg -re -i X -f null -` (real time) and `ffmpeg -i X -f null -` (decoding only).
#   2. The time from an edit (a flip) to the view's repainted picture on a two-hour movie.
#   3. What reading a movie in memory costs before its first frame, the flattened layout with the demuxer
#      over it against expanding the sample tables alone, and decoding through the layout against
#      decoding through the file.
#
# Usage: bench/movieview.sh [build dir]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build
# gives the figures to quote). Movies are made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-5}
seconds=${TW_BENCH_SECONDS:-10}
mkdir -p "$bench_dir"
prores=$bench_dir/prores_hq_1080p25.mov
h264=$bench_dir/h264_1080p25.mov
two_hours=$bench_dir/two_hours.mov
if [ ! -s "$prores" ]; then
  echo "Making $prores (20 s of 1920x1080 ProRes 422 HQ at 25 fps, PCM stereo, timecode)..."
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -ac 2 \
    -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le -c:a pcm_s16le -timecode 10:00:00:00 "$prores"
fi
if [ ! -s "$h264" ]; then
  echo "Making $h264 (20 s of 1920x1080 H.264 at 25 fps, AAC stereo)..."
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -ac 2 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac "$h264"
fi
if [ ! -s "$two_hours" ]; then
  echo "Making $two_hours (two hours: 16x16 MJPEG at 25 fps, AAC stereo at 48 kHz, timecode)..."
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i color=c=gray:size=16x16:rate=25:duration=7200 \
    -f lavfi -i anullsrc=r=48000:cl=stereo -t 7200 \
    -c:v mjpeg -q:v 31 -c:a aac -b:a 16k -timecode 10:00:00:00 "$two_hours"
fi
bench=$build/bench/tw_movieview_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
export QT_QPA_PLATFORM=offscreen
cores="taskset -c 0-3"

elapsed_ms() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}

for movie in "$prores" "$h264"; do
  echo "== playback of $(basename "$movie") for $seconds s on 4 cores"
  for size in "960 540" "1920 1080"; do
    # shellcheck disable=SC2086
    printf '  view at %s: ' "${size/ /x}"; $cores "$bench" playback "$movie" "$seconds" $size 2>/dev/null
  done
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$movie")
  ms=$(elapsed_ms $cores ffmpeg -hide_banner -re -t "$seconds" -i "$movie" -f null -)
  awk -v f="$frames" -v s="$seconds" -v ms="$ms" 'BEGIN { n = f < s * 25 ? f : s * 25; printf "  ffmpeg -re (real time): %d frames in %.2f s: %.1f fps\n", n, ms / 1000, n * 1000 / ms }'
  ms=$(elapsed_ms $cores ffmpeg -hide_banner -i "$movie" -f null -)
  awk -v f="$frames" -v ms="$ms" 'BEGIN { printf "  ffmpeg (decoding only): %d frames in %.2f s: %.1f fps\n", f, ms / 1000, f * 1000 / ms }'
done

echo "== edit to repainted picture, two-hour movie ($(stat -L -c %s "$two_hours") bytes)"
"$bench" edit "$two_hours" "$runs" 2>/dev/null

echo "== reading a movie in memory: the two ways, two-hour movie"
"$bench" prepare "$two_hours" "$runs" 2>/dev/null
echo "== decoding through the file and through the movie in memory ($(basename "$prores"), 200 frames)"
"$bench" throughput "$prores" 200 2>/dev/null
