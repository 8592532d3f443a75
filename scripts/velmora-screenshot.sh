#!/usr/bin/env bash
# Opens Velmora on a movie under Xvfb, starts playback with the "l" key and takes two screenshots
# (velmora-opened.png at once, velmora-playing.png about a second into playback) into a folder:
#   xvfb-run -a -s "-screen 0 1280x800x24" scripts/velmora-screenshot.sh <Velmora executable> <movie> <folder>
set -u
app="$1"; movie="$2"; out="$3"
"$app" "$movie" > "$out/velmora-stdout.txt" 2>&1 &
pid=$!
sleep 6
ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$out/velmora-opened.png"
python3 - <<'PY'
import ctypes, time
x = ctypes.cdll.LoadLibrary("libX11.so.6"); t = ctypes.cdll.LoadLibrary("libXtst.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(ctypes.c_void_p(d), 0x6c)  # "l": play
t.XTestFakeKeyEvent(ctypes.c_void_p(d), code, True, 0); t.XTestFakeKeyEvent(ctypes.c_void_p(d), code, False, 0)
x.XFlush(ctypes.c_void_p(d))
PY
sleep 1.2
ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$out/velmora-playing.png"
kill $pid
wait $pid 2>/dev/null
