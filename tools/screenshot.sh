#!/usr/bin/env bash
# Takes docs/screenshot.png: the player window on a virtual X display, framed
# by a window manager. Needs a built player (build/src/app/zelborfm, or the
# path given as the first argument) and the Debian packages xvfb, openbox,
# x11-apps, x11-utils and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
player="${1:-build/src/app/zelborfm}"
display=":$((90 + RANDOM % 100))"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

Xvfb "$display" -screen 0 400x240x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
# Nothing listens on the discard port: the player stays idle.
ZELBORFM_STREAM_URL=http://127.0.0.1:9/listen "$player" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xwininfo -root -tree | grep -q '"ZelborFM"' && break; sleep 0.1; done
sleep 1  # let it draw
mkdir -p docs
xwd -root -silent | convert xwd:- -trim +repage docs/screenshot.png
echo "docs/screenshot.png: $(identify -format '%wx%h' docs/screenshot.png)"
