#!/usr/bin/env bash
# Velmora's batch with one metadata edit (the movie's comment) on ten movies of 1 GiB each:
#   - in place, beside `exiftool -overwrite_original` making the same edit on copies of the same files:
#     bytes written and seconds for each;
#   - beside each movie ("-processed"), beside `ffmpeg -c copy -metadata` writing the same outputs: MB/s.
# For the edit in place each movie is a small real one whose media data is followed by zeros up to the size
# (sparse), with the 'moov' at the end; for the outputs beside each movie, which copy every sample, each holds
# real media. Files written whole are made and removed one movie at a time: the run needs about three times
# the size in free space.
#
# Usage: bench/velmora_batch.sh [build dir]   (configure with -DTW_BUILD_BENCH=ON; a Release build gives
# the figures to quote). Files are made in $TW_BENCH_DIR (default /tmp/tw-bench-batch).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench-batch}
size=${TW_BENCH_BYTES:-1073741824}
count=${TW_BENCH_COUNT:-10}
bench=$build/bench/tw_velmora_batch_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
mkdir -p "$bench_dir"
small=$bench_dir/batch_small.mov
# The batch's own preferences and Trash stay inside the bench folder.
export HOME=$bench_dir/home XDG_CONFIG_HOME=$bench_dir/home/.config XDG_DATA_HOME=$bench_dir/home/.local/share
mkdir -p "$HOME"

ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=10 \
  -f lavfi -i sine=duration=10 -c:v mjpeg -c:a pcm_s16le -timecode 01:00:00:00 "$small"

make_big() { # path
  python3 "$(dirname "$0")/sparse_movie.py" "$small" "$1" "$size"
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
movie() { echo "$bench_dir/clip$1.mov"; }

echo "$count movies of $size bytes, 'moov' at the end; one metadata edit each"

# In place: our batch on all movies at once.
for i in $(seq 1 "$count"); do make_big "$(movie "$i")"; done
sync
out=$("$bench" 0 "Changed by the batch" $(for i in $(seq 1 "$count"); do movie "$i"; done))
bytes=$(awk '{print $2}' <<<"$out")
ms=$(awk '{print $4}' <<<"$out")
printf '%-38s %14s bytes written (%s per movie) %8.2f s\n' "batch, in place" "$bytes" "$((bytes / count))" \
  "$(echo "$ms / 1000" | bc -l)"
ffprobe -v error -show_entries format_tags=com.apple.quicktime.comment -of default=nw=1 "$(movie 1)"
rm -f $(for i in $(seq 1 "$count"); do movie "$i"; done)

# In place: exiftool on copies of the same files, one at a time (it rewrites each file whole).
total_bytes=0
total_ms=0
for i in $(seq 1 "$count"); do
  make_big "$(movie "$i")"
  sync
  start=$(now_ms)
  exiftool -q -api LargeFileSupport=1 -overwrite_original -Keys:Comment="Changed by exiftool" "$(movie "$i")"
  end=$(now_ms)
  total_ms=$((total_ms + end - start))
  total_bytes=$((total_bytes + $(stat -c %s "$(movie "$i")")))
  rm -f "$(movie "$i")"
done
printf '%-38s %14s bytes written (%s per movie) %8.2f s\n' "exiftool -overwrite_original" "$total_bytes" \
  "$((total_bytes / count))" "$(echo "$total_ms / 1000" | bc -l)"

# Beside each movie: our batch (one movie per run) and ffmpeg write every sample anew, so here the movies
# hold real media: uncompressed 1080p frames up to the size, copied from one made at the start. Sources and
# outputs are made and removed one movie at a time.
frame_bytes=$((1920 * 1080 * 2))
master=$bench_dir/batch_master.mov
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
  -frames:v $((size / frame_bytes)) -c:v rawvideo -pix_fmt uyvy422 -timecode 01:00:00:00 "$master"
real_size=$(stat -c %s "$master")
ours_ms=0
ffmpeg_ms=0
for i in $(seq 1 "$count"); do
  source=$(movie "$i")
  cp "$master" "$source"
  sync
  out=$("$bench" 1 "Changed by the batch" "$source")
  ours_ms=$(echo "$ours_ms + $(awk '{print $4}' <<<"$out")" | bc -l)
  rm -f "${source%.mov}-processed.mov"
  sync
  start=$(now_ms)
  ffmpeg -hide_banner -loglevel error -y -i "$source" -map 0 -c copy -metadata comment="Changed by ffmpeg" \
    "${source%.mov}-processed.mov"
  end=$(now_ms)
  ffmpeg_ms=$((ffmpeg_ms + end - start))
  rm -f "${source%.mov}-processed.mov" "$source"
done
rm -f "$master"
mb=$(echo "$real_size * $count / 1048576" | bc -l)
echo "beside each movie: $count movies of $real_size bytes of real media"
printf '%-38s %8.1f MB/s (%8.2f s)\n' "batch, beside each movie" "$(echo "$mb / ($ours_ms / 1000)" | bc -l)" \
  "$(echo "$ours_ms / 1000" | bc -l)"
printf '%-38s %8.1f MB/s (%8.2f s)\n' "ffmpeg -c copy -metadata" "$(echo "$mb / ($ffmpeg_ms / 1000)" | bc -l)" \
  "$(echo "$ffmpeg_ms / 1000" | bc -l)"
rm -rf "$bench_dir/home" "$small"
