#!/usr/bin/env bash
# Frame scanner speed: frames per second of VantryFrameScanAVF (8 and 10 bit, every check on) and of
# PellorinFrameScan, beside ffmpeg decoding the same movie to the same pixel layout and ffmpeg measuring it
# with signalstats and cropdetect, each as a ratio of time to ffmpeg's plain decode; and the cost of the
# synchronous report per frame, with a recording server published under the scanner's connection name.
# Movies: ten seconds of 1920x1080 at 25 fps, ProRes 422 (10-bit) and H.264 (8-bit 4:2:0).
#
# Usage: bench/framescan.sh [build dir]   (a Release build, for instance
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=ON
#   cmake --build build/bench --target vantryframescanavf pellorinframescan tw_connection_recorder_tool)
# The movies are made once in $TW_BENCH_DIR (default /tmp/tw-bench).
set -euo pipefail
build=${1:-build/bench}
bench_dir=${TW_BENCH_DIR:-/tmp/tw-bench}
runs=${TW_BENCH_RUNS:-3}
mkdir -p "$bench_dir"
vantry=$build/tools/vantryframescanavf/VantryFrameScanAVF
pellorin=$build/tools/pellorinframescan/PellorinFrameScan
recorder=$build/platform/connection/testing/tw_connection_recorder
for program in "$vantry" "$pellorin" "$recorder"; do
  [ -x "$program" ] || { echo "build $program first (see the usage above)"; exit 1; }
done

prores=$bench_dir/framescan-prores.mov
h264=$bench_dir/framescan-h264.mov
if [ ! -s "$prores" ]; then
  echo "Making $prores ..."
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
    -pix_fmt yuv422p10le -c:v prores_ks -profile:v 2 -timecode 01:00:00:00 "$prores"
fi
if [ ! -s "$h264" ]; then
  echo "Making $h264 ..."
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
    -pix_fmt yuv420p -c:v libx264 -preset veryfast -x264-params keyint=50:bframes=3 "$h264" </dev/null
fi

# shellcheck source=bench/measure.sh
source "$(dirname "$0")/measure.sh"

# With the recording server: it is started and published before the scanner and ends after its finish.
with_server() {
  local movie=$1
  shift
  local log=$bench_dir/framescan-recorder.log
  "$recorder" "Vantry - $movie" --until frameProcessingFinished \
    callback: frameProcessed: frameProcessingFinished frameProcessingFailedWithError: >"$log" &
  local server=$!
  until grep -q ready "$log" 2>/dev/null; do sleep 0.05; done
  "$@"
  wait "$server"
}

report() { # label ms frames decode_ms
  awk -v l="$1" -v ms="$2" -v f="$3" -v d="$4" \
    'BEGIN { printf "  %-52s %6d ms %7.1f fps  %5.2f x decode\n", l, ms, f * 1000 / ms, ms / d }'
}

for movie in "$prores" "$h264"; do
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$movie")
  scale=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$movie" | awk '{ printf "%d", $1 * 1000 }')
  echo "$(basename "$movie"): $frames frames, best of $runs runs"
  decode=$(best_ms ffmpeg -hide_banner -nostats -i "$movie" -map 0:v:0 -f null -)
  report "ffmpeg -f null (decode only)" "$decode" "$frames" "$decode"
  report "ffmpeg -pix_fmt uyvy422 -f null" \
    "$(best_ms ffmpeg -hide_banner -nostats -i "$movie" -map 0:v:0 -pix_fmt uyvy422 -f null -)" "$frames" "$decode"
  report "ffmpeg -c:v v210 -f null" \
    "$(best_ms ffmpeg -hide_banner -nostats -i "$movie" -map 0:v:0 -c:v v210 -f null -)" "$frames" "$decode"
  report "ffmpeg -vf scale=100:75 -pix_fmt argb -f null" \
    "$(best_ms ffmpeg -hide_banner -nostats -i "$movie" -map 0:v:0 -vf scale=100:75 -pix_fmt argb -f null -)" \
    "$frames" "$decode"
  report "ffmpeg -vf signalstats,cropdetect -f null" \
    "$(best_ms ffmpeg -hide_banner -nostats -i "$movie" -map 0:v:0 -vf signalstats,cropdetect -f null -)" \
    "$frames" "$decode"
  # Luma, flash frames and mattes (16:9) on; no server publishes the name.
  eight=$(best_ms "$vantry" "$movie" 0 "$scale" 1000 1 16 235 8 1 4 6 1 1.780000)
  report "VantryFrameScanAVF 8-bit (2vuy)" "$eight" "$frames" "$decode"
  report "VantryFrameScanAVF 10-bit (v210)" \
    "$(best_ms "$vantry" "$movie" 0 "$scale" 1000 1 64 940 10 1 4 6 1 1.780000)" "$frames" "$decode"
  served=$(best_ms with_server "$movie" "$vantry" "$movie" 0 "$scale" 1000 1 16 235 8 1 4 6 1 1.780000)
  report "VantryFrameScanAVF 8-bit, reporting to a server" "$served" "$frames" "$decode"
  awk -v a="$served" -v b="$eight" -v f="$frames" \
    'BEGIN { printf "  %-52s %6.3f ms per frame\n", "synchronous report (with server - without)", (a - b) / f }'
  report "PellorinFrameScan (100x75 ARGB grabs)" "$(best_ms "$pellorin" "$movie" 0 "$scale")" "$frames" "$decode"
done
