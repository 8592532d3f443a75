#!/usr/bin/env bash
# Dovrin writing three key and value pairs into a 4 GiB movie, beside `exiftool -overwrite_original` (with
# large-file support) making the same change: seconds, and bytes handed to write calls and sent to storage
# (/proc/<pid>/io). Dovrin writes the movie's header only, whatever the movie's size.
#
# Usage: bench/dovrin.sh [build dir]   (a Release build gives the figures to quote, e.g.
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON &&
#   cmake --build build/bench --target dovrin)
# Files are made in $TW_BENCH_DIR (default /tmp/tw-bench): a small real movie whose media data is followed by a
# 4 GiB 'mdat' of zeros (sparse), with the 'moov' at the end. exiftool's rewrite needs about 4 GiB free there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
size=${TW_BENCH_BYTES:-4294967296}
small=$bench_dir/dovrin_small.mov
big=$bench_dir/dovrin_4g.mov
dovrin=$build/tools/dovrin/Dovrin
[ -x "$dovrin" ] || { echo "build $dovrin first (cmake --build $build --target dovrin)"; exit 1; }
mkdir -p "$bench_dir"

make_big() {
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=10 \
    -f lavfi -i sine=duration=10 -c:v mjpeg -c:a pcm_s16le -timecode 01:00:00:00 -metadata title=Original "$small"
  python3 "$here/sparse_movie.py" "$small" "$big" "$size"
  sync
}

pairs='"com.apple.quicktime.comment"="Offloaded from card A001";"com.apple.quicktime.author"="DIT Cart 2";'
pairs+='"com.apple.quicktime.title"="A001C003 Day 4";'
echo "movie: $size bytes, 'moov' at the end; three pairs"

make_big
python3 "$here/run_measured.py" "Dovrin" 1 "$dovrin" "$big" "$pairs"
ffprobe -v error -show_entries format_tags -of compact "$big"

make_big
python3 "$here/run_measured.py" "exiftool -overwrite_original" 1 \
  exiftool -q -api LargeFileSupport=1 -overwrite_original \
  "-Keys:Comment=Offloaded from card A001" "-Keys:Author=DIT Cart 2" "-Keys:Title=A001C003 Day 4" "$big"
ffprobe -v error -show_entries format_tags -of compact "$big"
echo "(ms/run: milliseconds of the one run; written: bytes handed to write calls; stored: bytes sent to storage)"
rm -f "$big" "$small"
