#!/usr/bin/env bash
# Installs what is needed, builds Velmora (Release, no sanitizers) in build/run, makes a small sample movie
# on the first run and opens Velmora on it. Extra arguments are passed to Velmora instead of the sample.
# Without a display it runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  ./scripts/install-deps.sh
elif command -v sudo >/dev/null 2>&1; then
  sudo ./scripts/install-deps.sh
fi

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_SANITIZE=OFF -DTW_BUILD_TESTS=OFF >/dev/null
cmake --build build/run --target velmora_app -j"$(nproc)"

sample=build/run/sample.mov
if [ ! -f "$sample" ]; then
  # Ten seconds of colour bars with a tone, stereo sound and a timecode track from 01:00:00:00.
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=640x360:rate=25:duration=10" \
    -f lavfi -i "sine=frequency=440:duration=10:sample_rate=48000" \
    -ac 2 -c:v mjpeg -q:v 4 -c:a pcm_s16le -timecode 01:00:00:00 "$sample"
fi

app=build/run/Applications/Velmora.app/Contents/MacOS/Velmora
if [ $# -eq 0 ]; then
  set -- "$sample"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$app" "$@"
fi
exec "$app" "$@"
