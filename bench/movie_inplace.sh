#!/usr/bin/env bash
# An in-place metadata change (the movie's title) on a 4 GiB movie with the movie model, beside
# `exiftool -overwrite_original` (with large-file support) and `ffmpeg -c copy -metadata` making the same change: bytes written
# and time. The movie is a small real one whose media data is followed by a 4 GiB 'mdat' of zeros
# (sparse), with the 'moov' at the end.
#
# Usage: bench/movie_inplace.sh [build dir]   (configure with -DTW_BUILD_BENCH=ON; a Release build gives
# the figures to quote). Files are made in $TW_BENCH_DIR (default /tmp/tw-bench); exiftool's rewrite needs
# about 4 GiB of free space there.
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
size=${TW_BENCH_BYTES:-4294967296}
mkdir -p "$bench_dir"
small=$bench_dir/inplace_small.mov
big=$bench_dir/inplace_4g.mov
bench=$build/bench/tw_movie_inplace_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }

make_big() {
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=10 \
    -f lavfi -i sine=duration=10 -c:v mjpeg -c:a pcm_s16le -timecode 01:00:00:00 \
    -metadata title=Original "$small"
  python3 "$(dirname "$0")/sparse_movie.py" "$small" "$big" "$size"
}

report() { # name bytes ms
  printf '%-34s %14s bytes written %9s ms\n' "$1" "$2" "$3"
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

echo "movie: $size bytes, 'moov' at the end"

make_big
sync
out=$("$bench" "$big" "Changed by the movie model")
report "movie model, update in place" "$(awk '{print $2}' <<<"$out")" "$(awk '{print $4}' <<<"$out")"
ffprobe -v error -show_entries format_tags=title -of default=nw=1 "$big"

make_big
sync
start=$(now_ms)
exiftool -q -api LargeFileSupport=1 -overwrite_original -Title="Changed by exiftool" "$big"
end=$(now_ms)
report "exiftool -overwrite_original" "$(stat -c %s "$big")" "$((end - start))"

make_big
sync
start=$(now_ms)
ffmpeg -hide_banner -loglevel error -y -i "$big" -map 0 -c copy -metadata title="Changed by ffmpeg" "$bench_dir/ffmpeg_out.mov"
end=$(now_ms)
report "ffmpeg -c copy -metadata" "$(stat -c %s "$bench_dir/ffmpeg_out.mov")" "$((end - start))"
echo "(exiftool and ffmpeg: the size of the file each writes, which they write whole)"
rm -f "$bench_dir/ffmpeg_out.mov" "$big"
