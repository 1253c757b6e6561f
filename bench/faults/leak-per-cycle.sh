#!/usr/bin/env bash
# What one reconnection of the player leaks. A loopback station serves a short
# MP3 piece and drops the connection, every time; zelborfm-reconnect-cycles
# plays it under valgrind (memcheck) until the player has reconnected N times,
# then 2N times, and the leak summaries of the two runs are compared. GStreamer
# and GLib keep one-time allocations (types, plugins, caches) for the life of
# the process, so the absolute figures mean little; their growth per cycle is
# what a leak in the reconnection would show.
#
# GStreamer 1.22's playsink itself keeps one "volume" element (about 3.5 KB)
# per reopening when the audio output has no volume of its own and playbin
# adds one (fakesink here; ALSA without PulseAudio); SINK="volume ! fakesink"
# gives the output a volume and leaves the player's own figures.
#
# usage: bench/faults/leak-per-cycle.sh [BUILD_DIR]     (default: build)
# environment: CYCLES (N, default 15), SINK (default "fakesink sync=false"),
#              LOGS (a folder that keeps the two valgrind logs, with the stacks)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
cycles="${CYCLES:-15}"
sink="${SINK:-fakesink sync=false}"
program="$build/bench/faults/zelborfm-reconnect-cycles"
[ -x "$program" ] || { echo "missing $program: build the target zelborfm-reconnect-cycles" >&2; exit 1; }
for tool in valgrind gst-launch-1.0 python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run bash tools/install-deps.sh" >&2; exit 1; }
done

work="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Half a second of a tone: each cycle plays it and meets the drop.
gst-launch-1.0 -q audiotestsrc num-buffers=22 samplesperbuffer=1024 freq=440 volume=0.5 \
  ! audio/x-raw,rate=44100,channels=2 ! audioconvert \
  ! lamemp3enc target=bitrate bitrate=128 cbr=true ! filesink location="$work/piece.mp3"

# The station: answers every request with the piece, then closes.
cat > "$work/station.py" <<'EOF'
import socket, sys, threading
piece = open(sys.argv[1], "rb").read()
head = b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n"
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
def serve(conn):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        conn.sendall(head + piece)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
EOF
python3 "$work/station.py" "$work/piece.mp3" > "$work/port" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(head -n1 "$work/port")/listen"

# Bytes and blocks of one kind of loss in a valgrind log ("definitely", ...).
lost() { # kind log
  awk -v kind="$1" '$0 ~ kind" lost:" || $0 ~ kind":" {
      for (i = 1; i <= NF; i++) if ($i == "bytes") { b = $(i - 1); k = $(i + 2) }
      gsub(",", "", b); gsub(",", "", k); print b, k; exit }' "$2"
}
in_use() { # log: bytes and blocks still in use at exit
  awk '/in use at exit:/ { b = $6; k = $9; gsub(",", "", b); gsub(",", "", k); print b, k; exit }' "$1"
}

run() { # cycles
  local log="$work/valgrind-$1.log"
  echo "running $1 reconnections under valgrind..." >&2
  GST_REGISTRY_UPDATE=no ZELBORFM_AUDIO_SINK="$sink" \
    valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=none --num-callers=30 \
    --log-file="$log" \
    "$program" "$url" "$1" >&2
  echo "$log"
}

log1="$(run "$cycles")"
log2="$(run $((cycles * 2)))"

echo
echo "ZelborFM player: leak per reconnection (valgrind memcheck, $cycles vs $((cycles * 2)) reconnections)"
echo "audio output: $sink"
printf '%-20s %24s %24s %20s\n' "" "$cycles reconnections" "$((cycles * 2)) reconnections" "growth per cycle"
for kind in "definitely" "indirectly" "possibly" "still reachable" "suppressed" "in use at exit"; do
  if [ "$kind" = "in use at exit" ]; then
    read -r b1 k1 <<< "$(in_use "$log1")"
    read -r b2 k2 <<< "$(in_use "$log2")"
  else
    read -r b1 k1 <<< "$(lost "$kind" "$log1")"
    read -r b2 k2 <<< "$(lost "$kind" "$log2")"
  fi
  b1="${b1:-0}" k1="${k1:-0}" b2="${b2:-0}" k2="${k2:-0}"
  printf '%-20s %14s B %4s blk %14s B %4s blk %13s B/cycle\n' "$kind" "$b1" "$k1" "$b2" "$k2" \
    "$(awk -v a="$b1" -v b="$b2" -v n="$cycles" 'BEGIN { printf "%.1f", (b - a) / n }')"
done
if [ -n "${LOGS:-}" ]; then mkdir -p "$LOGS" && cp "$log1" "$log2" "$LOGS/"; fi
echo "memory errors (invalid reads and writes, uninitialised values): $(grep -h 'ERROR SUMMARY' "$log1" | sed 's/.*ERROR SUMMARY: //;s/ (.*//') and" \
  "$(grep -h 'ERROR SUMMARY' "$log2" | sed 's/.*ERROR SUMMARY: //;s/ (.*//')"
