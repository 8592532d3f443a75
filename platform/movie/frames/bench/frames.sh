#!/bin/sh
# Sequential frame reads against ffmpeg's decode-only speed on the same movie.
#   platform/movie/frames/bench/frames.sh [movie]
# Without a movie, makes a one-minute 1920x1080 H.264 movie (25 fps, B-frames) in the bench build folder.
# Builds tw_frames_bench in Release into build-bench/ (or $TW_BENCH_BUILD_DIR).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../../.." && pwd)
build_dir=${TW_BENCH_BUILD_DIR:-$source_dir/build-bench}

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_BENCH=ON -DTW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j3 --target tw_frames_bench >/dev/null
bench=$(find "$build_dir" -name tw_frames_bench -type f | head -n 1)

movie=${1:-}
if [ -z "$movie" ]; then
    movie="$build_dir/frames-bench-1080p.mov"
    if [ ! -f "$movie" ]; then
        echo "making $movie ..."
        ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p -x264-params keyint=50:bframes=3 "$movie"
    fi
fi

now() { date +%s.%N; }
# ffmpeg_fps <label> <output arguments...>: frames per second of ffmpeg decoding the movie's first video track.
ffmpeg_fps() {
    label=$1
    shift
    start=$(now)
    frames=$(ffmpeg -hide_banner -nostats -i "$movie" -map 0:v:0 "$@" -f null - 2>&1 | sed -n 's/.*frame= *\([0-9]*\).*/\1/p' | tail -n 1)
    end=$(now)
    awk -v l="$label" -v f="$frames" -v s="$start" -v e="$end" 'BEGIN { printf "ffmpeg %-27s %d frames %.3f s %.1f fps\n", l, f, e - s, f / (e - s) }'
}
echo "movie: $movie"
ffmpeg_fps "-f null (decode only)"
ffmpeg_fps "-pix_fmt uyvy422 -f null" -pix_fmt uyvy422
ffmpeg_fps "-c:v v210 -f null" -c:v v210
ffmpeg_fps "-pix_fmt argb -f null" -pix_fmt argb
for mode in 2vuy v210 argb grab-100x75; do
    "$bench" "$movie" "$mode" 2>/dev/null | awk '{ printf "tw_frames_bench %-20s %d frames %.3f s %.1f fps\n", $1, $2, $3, $4 }'
done
