#!/usr/bin/env bash
# Movie export speed: frames per second written by our exporters beside ffmpeg with the same codec
# settings on the same movie (ten seconds of 1920x1080 H.264 at 25 fps with stereo sound). Then an edited
# movie (two seconds taken out in memory) exported the way it was before the exporters read movies in memory
# (written whole to a temporary file, that file exported) and as it is now (exported from memory), in turns.
# Also a movie of two video and two sound tracks exported composed and mixed, beside ffmpeg's overlay and amix.
#
# Usage: bench/export.sh [build dir]   (configure the build with -DTW_BUILD_BENCH=ON; a Release build
# gives the figures to quote). The movie is made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-3}
movie=$bench_dir/export_source.mov
out=$bench_dir/export-out
mkdir -p "$bench_dir" "$out"
if [ ! -s "$movie" ]; then
  echo "Making $movie (10 s of 1920x1080 H.264 at 25 fps, PCM stereo at 48 kHz)..."
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -ac 2 \
    -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le "$movie"
fi
bench=$build/bench/tw_export_bench
[ -x "$bench" ] || { echo "build $bench first (cmake -DTW_BUILD_BENCH=ON)"; exit 1; }
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$movie")

# ffmpeg's best time over the runs, as frames per second.
ffmpeg_fps() {
  local best=""
  for _ in $(seq "$runs"); do
    local start ms
    start=$(date +%s%N)
    ffmpeg -hide_banner -loglevel error -y -i "$movie" "$@"
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  awk -v f="$frames" -v ms="$best" 'BEGIN { printf "runs %d frames %d best_ms %d fps %.1f\n", '"$runs"', f, ms, f * 1000 / ms }'
}

run_case() {
  local title=$1 exporter=$2 extension=$3 settings=$4
  shift 4
  echo "== $title"
  printf '  ours:   '
  # shellcheck disable=SC2086
  "$bench" "$movie" "$out/ours.$extension" "$exporter" "$runs" $settings 2>/dev/null
  printf '  ffmpeg: '
  ffmpeg_fps "$@" "$out/ffmpeg.$extension"
}

run_case "ProRes 422 HQ (QuickTime Movie)" "QuickTime Movie" mov "videoCodec=prores_hq soundFormat=pcm_s16" \
  -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -c:a pcm_s16le
run_case "DNxHR SQ (QuickTime Movie)" "QuickTime Movie" mov "videoCodec=dnxhr_sq soundFormat=pcm_s16" \
  -c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p -c:a pcm_s16le
run_case "Uncompressed 10-bit (QuickTime Movie)" "QuickTime Movie" mov "videoCodec=v210 soundFormat=pcm_s16" \
  -c:v v210 -c:a pcm_s16le
if ffmpeg -hide_banner -encoders 2>/dev/null | grep -c libx264 >/dev/null; then
  run_case "H.264 + AAC (MPEG-4)" "MPEG-4" mp4 "videoCodec=h264 soundFormat=aac soundBitRate=128" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k
fi
run_case "MPEG-4 Video + AAC (MPEG-4)" "MPEG-4" mp4 "videoCodec=mpeg4 soundFormat=aac soundBitRate=128" \
  -c:v mpeg4 -q:v 3 -c:a aac -b:a 128k
# Two video tracks composed (the second at half size in the bottom right corner) and two sound tracks
# mixed, from memory; ffmpeg does the same with a filter graph.
composed=$bench_dir/export_composed.mov
if [ ! -s "$composed" ]; then
  ffmpeg -hide_banner -loglevel error -y -i "$movie" -f lavfi -i testsrc=size=1920x1080:rate=25:duration=10 \
    -f lavfi -i sine=frequency=660:sample_rate=48000:duration=10 \
    -map 0:v -map 1:v -map 0:a -map 2:a -ac 2 -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le "$composed"
fi
echo "== two video tracks composed, two sound tracks mixed, ProRes 422 HQ (QuickTime Movie)"
printf '  ours:   '
"$bench" --composed "$composed" "$out/composed.mov" "QuickTime Movie" "$runs" videoCodec=prores_hq soundFormat=pcm_s16 \
  2>/dev/null
printf '  ffmpeg: '
movie=$composed ffmpeg_fps -filter_complex \
  "[0:v:1]scale=960:540[corner];[0:v:0][corner]overlay=960:540[v];[0:a:0][0:a:1]amix=inputs=2:normalize=0[a]" \
  -map "[v]" -map "[a]" -c:v prores_ks -profile:v hq -pix_fmt yuv422p10le -c:a pcm_s16le "$out/ffmpeg-composed.mov"
echo "== edited movie, ProRes 422 HQ (QuickTime Movie): before and now"
"$bench" --edited "$movie" "$out/edited.mov" "QuickTime Movie" "$runs" videoCodec=prores_hq soundFormat=pcm_s16 2>/dev/null \
  | sed 's/^/  /'
rm -rf "$out"
