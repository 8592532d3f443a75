#!/usr/bin/env bash
# Pellorin's segment export beside ffmpeg and cp, in one run: 200 segments (TW_BENCH_SEGMENTS) of a 1080p H.264
# and a ProRes movie (TW_BENCH_SECONDS long, default two hours), written self-contained and as references by
# Pellorin's writer, by `ffmpeg -ss A -to B -i src -c copy seg.mov` per segment, and a `cp` of the whole file.
# Each row (through bench/run_measured.py): ms per run, bytes written, and MB/s of the bytes written.
# Aim: self-contained within 1.2 times ffmpeg's time; reference segments write kilobytes.
#
# Usage: bench/pellorin-segments.sh [build dir]   (a Release build, for instance
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON
#   cmake --build build/bench --target tw_pellorin_segments_bench)
# The movies are made once in $TW_BENCH_DIR (default /tmp/tw-bench); TW_BENCH_RUNS runs of each (default 3).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
seconds=${TW_BENCH_SECONDS:-7200}
segments=${TW_BENCH_SEGMENTS:-200}
runs=${TW_BENCH_RUNS:-3}
bench=$build/bench/tw_pellorin_segments_bench
[ -x "$bench" ] || { echo "build $bench first (see the usage above)"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$bench_dir"

make_movie() { # path pix_fmt codec arguments...
  local path=$1
  shift
  if [ ! -s "$path" ]; then
    echo "Making $path ..."
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" "$@" \
      "$path" </dev/null
  fi
}
h264=$bench_dir/segments-h264-$seconds.mov
prores=$bench_dir/segments-prores-$seconds.mov
make_movie "$h264" -pix_fmt yuv420p -c:v libx264 -preset veryfast -x264-params keyint=50:bframes=3
make_movie "$prores" -pix_fmt yuv422p10le -c:v prores_ks -profile:v 2

# ffmpeg's form: one stream copy per segment, at the same equal stretches.
ffmpeg_segments() { # source folder
  local source=$1 out=$2 i start end
  rm -rf "$out" && mkdir -p "$out"
  for ((i = 0; i < segments; i++)); do
    start=$(awk -v s="$seconds" -v n="$segments" -v i="$i" 'BEGIN { printf "%.6f", s * i / n }')
    end=$(awk -v s="$seconds" -v n="$segments" -v i="$i" 'BEGIN { printf "%.6f", s * (i + 1) / n }')
    ffmpeg -hide_banner -loglevel error -y -ss "$start" -to "$end" -i "$source" -c copy "$out/seg$i.mov" </dev/null
  done
}
export -f ffmpeg_segments
export segments seconds

with_rate() { # adds MB/s of the bytes written to run_measured's line
  python3 "$here/run_measured.py" "$@" | awk '{ for (i = 1; i <= NF; i++) { if ($i == "ms/run") ms = $(i + 1);
    if ($i == "written/run") w = $(i + 1) } printf "%s  MB/s %9.1f\n", $0, (ms > 0 ? w / 1e6 / (ms / 1000) : 0) }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for movie in "$h264" "$prores"; do
  name=$(basename "$movie" .mov)
  out=$bench_dir/segments-out
  with_rate "$name pellorin self-contained" "$runs" "$bench" "$movie" "$out/self" "$segments" self
  with_rate "$name ffmpeg -c copy per segment" "$runs" bash -c 'ffmpeg_segments "$0" "$1"' "$movie" "$out/ffmpeg"
  with_rate "$name pellorin reference" "$runs" "$bench" "$movie" "$out/ref" "$segments" ref
  with_rate "$name cp" "$runs" cp "$movie" "$out/copy.mov"
  rm -rf "$out"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
