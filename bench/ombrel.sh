#!/usr/bin/env bash
# Ombrel's check, Check to report, on two 1080p movies with both playheads mid-movie: long-GOP H.264 and ProRes
# 422, each source against its copy with a gamma curve on luma. Beside it, in the same run, ffmpeg taking the two
# frames at that time at 320x240 with signalstats (`ffmpeg -ss T -i X -frames:v 1 -vf scale=320:240,signalstats
# -f null -`, on both movies), and the same without the filter (decoding only). Milliseconds, best of the runs, and
# our time against decoding only.
#
# Usage: bench/ombrel.sh [build dir]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build gives the
# figures to quote). Movies are made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-5}
at=${TW_BENCH_AT:-10.48}
mkdir -p "$bench_dir"
curve="format=yuv422p,lutyuv=y='16+219*pow((clip(val\,16\,235)-16)/219\,1.2)'"
make_pair() { # name, encoder arguments...
  local name=$1
  shift
  if [ ! -s "$bench_dir/ombrel_${name}_src.mov" ]; then
    echo "Making $bench_dir/ombrel_${name}_src.mov and its gamma 1.2 copy (20 s of 1920x1080 at 25 fps)..."
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
      "$@" -timecode 01:00:00:00 "$bench_dir/ombrel_${name}_src.mov"
    ffmpeg -hide_banner -loglevel error -y -i "$bench_dir/ombrel_${name}_src.mov" -vf "$curve" \
      "$@" -timecode 01:00:00:00 "$bench_dir/ombrel_${name}_dst.mov"
  fi
}
make_pair h264 -c:v libx264 -g 250 -bf 2 -pix_fmt yuv420p
make_pair prores -c:v prores_ks -profile:v 2
bench=$build/bench/tw_ombrel_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }

# shellcheck source=bench/measure.sh
source "$(dirname "$0")/measure.sh"
both_frames() { # filter arguments...
  ffmpeg -hide_banner -loglevel error -ss "$at" -i "$src" -frames:v 1 "$@" -f null - &&
    ffmpeg -hide_banner -loglevel error -ss "$at" -i "$dst" -frames:v 1 "$@" -f null -
}

for name in h264 prores; do
  src=$bench_dir/ombrel_${name}_src.mov
  dst=$bench_dir/ombrel_${name}_dst.mov
  echo "== $name, playheads at $at s, best of $runs"
  ours=$("$bench" "$src" "$dst" "$at" "$runs" 2>/dev/null)
  ours_ms=$(sed -n 's/.*best_ms \([0-9.]*\).*/\1/p' <<<"$ours")
  stats_ms=$(best_ms both_frames -vf scale=320:240,signalstats)
  decode_ms=$(best_ms both_frames)
  printf '  Ombrel check to report:               %8.1f ms  (%s)\n' "$ours_ms" "$ours"
  printf '  ffmpeg both frames, scale+signalstats: %7d ms\n' "$stats_ms"
  printf '  ffmpeg both frames, decoding only:     %7d ms\n' "$decode_ms"
  awk -v o="$ours_ms" -v d="$decode_ms" 'BEGIN { printf "  ours / decoding only: %.2f\n", o / d }'
done
