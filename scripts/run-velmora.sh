#!/usr/bin/env bash
# Installs what is needed, builds Velmora (Release, no sanitizers) in build/run, makes a small sample movie
# on the first run and opens Velmora on it. Extra arguments are passed to Velmora instead of the sample.
# Without a display it says so, runs Velmora under a virtual display (Xvfb), saves a screenshot of its window
# and prints the screenshot's path.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  ./scripts/install-deps.sh
elif command -v sudo >/dev/null 2>&1; then
  sudo ./scripts/install-deps.sh
fi

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW_SANITIZE=OFF -DTW_BUILD_TESTS=OFF >/dev/null
cmake --build build/run --target velmora_app -j"${TW_JOBS:-$(nproc)}"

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
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

echo "No display here: running Velmora under a virtual display (Xvfb) and taking a screenshot of its window."
shot="$PWD/build/run/velmora-screenshot.png"
rm -f "$shot"
export TW_APP="$PWD/$app" TW_SHOT="$shot"
# A private session bus, so that this Velmora does not hand its movie to one already running.
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  "$TW_APP" "$@" >"${TW_SHOT%.png}.log" 2>&1 &
  pid=$!
  geometry=""
  for _ in $(seq 1 120); do
    # The document window is titled after its movie.
    line=$(xwininfo -root -tree 2>/dev/null | grep -E "\"[^\"]+ — Velmora\"" | grep -v " 1x1+" | head -1 || true)
    if [ -n "$line" ]; then
      geometry=$(echo "$line" | grep -oE "[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+" | head -1)
      break
    fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.5
  done
  if [ -z "$geometry" ]; then
    echo "Velmora showed no movie window; its output is in ${TW_SHOT%.png}.log" >&2
    kill $pid 2>/dev/null
    exit 1
  fi
  sleep 3 # the first picture is decoded and drawn
  size=${geometry%%+*}
  offset=${geometry#*+}
  ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size "$size" -i "$DISPLAY+${offset/+/,}" \
    -frames:v 1 "$TW_SHOT"
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  exit 0
' velmora "$@"
if [ ! -s "$shot" ]; then
  echo "No screenshot was taken." >&2
  exit 1
fi
echo "Screenshot of Velmora's window: $shot"
