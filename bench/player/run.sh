#!/usr/bin/env bash
# The player benchmark. A local Icecast server streams a 128 kbps MP3; four
# players play it side by side for DURATION seconds, each into a null audio
# output that keeps real time:
#   zelborfm              the program, its "Play" pressed (under Xvfb)
#   zelborfm-stream-play  the program's player alone (StreamPlayer)
#   gst-launch-1.0        playbin, audio only
#   mpv                   --no-video --ao=null
# and reports CPU seconds per minute of playback and peak memory (VmHWM) of
# each, the bytes each received (from Icecast's access log), the time from
# starting zelborfm to its window being shown (median of RUNS starts), the peak
# memory of its window left idle (not playing) for IDLE seconds next to a bare
# Qt Widgets window with the same controls (zelborfm-bare-window), and where each
# player's resident memory sits at the end (rss-by-mapping.py: the largest
# libraries and anonymous memory, side by side).
#
# usage: bench/player/run.sh [BUILD_DIR]     (default: build)
# environment: DURATION (60), RUNS (10), IDLE (5)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
duration="${DURATION:-60}"
runs="${RUNS:-10}"
idle="${IDLE:-5}"

app="$build/src/app/zelborfm"
player="$build/bench/player/zelborfm-stream-play"
bare="$build/bench/player/zelborfm-bare-window"
[ -x "$player" ] || { echo "missing $player: build the target zelborfm-stream-play" >&2; exit 1; }
have_app=0
if [ -x "$app" ] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then have_app=1; fi
for tool in icecast2 ezstream gst-launch-1.0 mpv curl xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run bash tools/install-deps.sh --bench" >&2; exit 1; }
done

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# --- the station --------------------------------------------------------------
echo "making the programme (128 kbps MP3, 120 s, looped)..." >&2
gst-launch-1.0 -q audiotestsrc num-buffers=5169 samplesperbuffer=1024 wave=pink-noise volume=0.3 \
  ! audio/x-raw,rate=44100,channels=2 ! audioconvert \
  ! lamemp3enc target=bitrate bitrate=128 cbr=true ! filesink location="$work/programme.mp3"
port="$(free_port)"
mkdir -p "$work/log" "$work/web"
chmod 777 "$work/log"
printf '1.0.7\n' > "$work/web/version" # the program's update check finds itself current
chmod -R a+rX "$work/web" "$work/programme.mp3"
owner=""
if [ "$(id -u)" -eq 0 ]; then
  owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
fi
cat > "$work/icecast.xml" <<EOF
<icecast>
  <location>loopback</location><admin>bench@localhost</admin>
  <limits><clients>20</clients><sources>2</sources><burst-size>65535</burst-size></limits>
  <authentication><source-password>bench</source-password><admin-user>admin</admin-user>
    <admin-password>bench</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>1</fileserve>
  <paths><basedir>$work</basedir><logdir>$work/log</logdir><webroot>$work/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot>$owner</security>
</icecast>
EOF
chmod 644 "$work/icecast.xml"
icecast2 -c "$work/icecast.xml" > "$work/icecast.out" 2>&1 &
pids+=($!)
cat > "$work/ezstream.xml" <<EOF
<ezstream>
  <servers><server><hostname>127.0.0.1</hostname><port>$port</port>
    <password>bench</password><tls>None</tls></server></servers>
  <streams><stream><mountpoint>/zelborfm/listen</mountpoint><format>MP3</format>
    <stream_bitrate>128</stream_bitrate></stream></streams>
  <intakes><intake><type>file</type><filename>$work/programme.mp3</filename>
    <stream_once>No</stream_once></intake></intakes>
</ezstream>
EOF
chmod 600 "$work/ezstream.xml"
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/version" && break
  sleep 0.1
done
ezstream -c "$work/ezstream.xml" > "$work/ezstream.out" 2>&1 &
pids+=($!)
url="http://127.0.0.1:$port/zelborfm/listen"
for _ in $(seq 100); do
  code="$(curl -s -o /dev/null -m 0.5 -w '%{http_code}' "$url" || true)"
  [ "$code" = 200 ] && break
  sleep 0.1
done
[ "$code" = 200 ] || { echo "the stream did not come up" >&2; cat "$work/ezstream.out" >&2; exit 1; }

export ZELBORFM_STREAM_URL="$url"
export ZELBORFM_SITE_URL="http://127.0.0.1:$port"
export ZELBORFM_AUDIO_SINK="fakesink sync=true"

# --- a display for the program ------------------------------------------------
if [ "$have_app" = 1 ]; then
  Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
fi

now_ms() { date +%s%3N; }

# Waits for a window to be viewable (by default the one titled ZelborFM);
# prints its id.
wait_window() {
  local deadline=$(($(now_ms) + 15000)) id
  # The top-level window carries the class "zelborfm"; Qt's helpers do not.
  local pattern="${1:-\"ZelborFM\": \\\\(\"zelborfm\"}"
  while [ "$(now_ms)" -lt "$deadline" ]; do
    id="$(xwininfo -root -tree 2>/dev/null | awk -v p="$pattern" '$0 ~ p {print $1; exit}')"
    if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; then
      echo "$id"
      return 0
    fi
    sleep 0.005
  done
  return 1
}

# --- time from start to window shown ------------------------------------------
startup=()
if [ "$have_app" = 1 ]; then
  echo "starting zelborfm $runs times..." >&2
  for _ in $(seq "$runs"); do
    t0="$(now_ms)"
    "$app" > "$work/app-start.log" 2>&1 &
    apid=$!
    if wait_window > /dev/null; then startup+=($(($(now_ms) - t0))); fi
    kill "$apid" 2>/dev/null || true
    wait "$apid" 2>/dev/null || true
  done
fi

# --- the idle window ----------------------------------------------------------
# Started, shown, the update check answered, "Play" never pressed.
# Its peer: the same controls on a bare Qt window, left idle as long.
idle_hwm=""
bare_hwm=""
if [ "$have_app" = 1 ]; then
  echo "leaving zelborfm's window idle for $idle s..." >&2
  "$app" > "$work/app-idle.log" 2>&1 &
  apid=$!
  if wait_window > /dev/null; then
    sleep "$idle"
    idle_hwm="$(awk '/VmHWM/ { print $2 }' "/proc/$apid/status")"
  fi
  kill "$apid" 2>/dev/null || true
  wait "$apid" 2>/dev/null || true
  if [ -x "$bare" ]; then
    "$bare" > "$work/bare.log" 2>&1 &
    apid=$!
    if wait_window '"Bare window": \(' > /dev/null; then
      sleep "$idle"
      bare_hwm="$(awk '/VmHWM/ { print $2 }' "/proc/$apid/status")"
    fi
    kill "$apid" 2>/dev/null || true
    wait "$apid" 2>/dev/null || true
  fi
fi

# --- playing side by side -----------------------------------------------------
ticks="$(getconf CLK_TCK)"
cpu_of() { awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$1/stat"; }
hwm_of() { awk '/VmHWM/ { print $2 }' "/proc/$1/status"; }

names=()
subject_pids=()
start_subject() {
  names+=("$1")
  shift
  "$@" > "$work/subject${#names[@]}.log" 2>&1 &
  subject_pids+=($!)
  pids+=($!)
}

app_cpu_at_play=""
if [ "$have_app" = 1 ]; then
  start_subject "zelborfm (window, Play pressed)" "$app"
  app_pid="${subject_pids[0]}"
  win="$(wait_window)" || { echo "zelborfm showed no window" >&2; exit 1; }
  # "Play" sits at 20,68 and is 67 x 20 (the window's property lists).
  xdotool mousemove --window "$win" 53 78 click 1
  app_cpu_at_play="$(cpu_of "$app_pid")"
fi
start_subject "zelborfm-stream-play (player only)" "$player" "$url"
start_subject "gst-launch-1.0 playbin" gst-launch-1.0 playbin uri="$url" \
  flags=audio+soft-volume audio-sink="fakesink sync=true"
start_subject "mpv --no-video --ao=null" mpv --no-config --no-video --ao=null --really-quiet "$url"

echo "playing for $duration s..." >&2
sleep "$duration"
cpus=()
hwms=()
for pid in "${subject_pids[@]}"; do
  cpus+=("$(cpu_of "$pid" 2>/dev/null || echo nan)")
  hwms+=("$(hwm_of "$pid" 2>/dev/null || echo 0)")
done
python3 "$here/rss-by-mapping.py" --top 16 "${subject_pids[@]}" > "$work/mappings.txt" 2>&1 || true
for pid in "${subject_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
for pid in "${subject_pids[@]}"; do
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
sleep 0.5 # Icecast writes a listener's log line when it leaves

# --- report -------------------------------------------------------------------
# Listener lines of the access log: user agent, bytes sent, seconds connected.
mapfile -t listened < <(awk -F'"' '$2 ~ /^GET \/zelborfm\/listen / {
    split($3, s, " "); split($7, t, " ");
    if (s[1] == 200 && t[1] >= 5) printf "%-40s %10d bytes %6d s\n", $6, s[2], t[1] }' \
  "$work/log/access.log")
echo
echo "ZelborFM player benchmark: local 128 kbps MP3 stream, $duration s, null audio outputs"
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %14s %14s\n' "player" "CPU s/min" "peak RSS MiB"
for i in "${!names[@]}"; do
  cpu="${cpus[$i]}"
  if [ "$i" = 0 ] && [ -n "$app_cpu_at_play" ]; then
    # Playback only: from the press of "Play" to the end.
    cpu="$(awk -v a="$cpu" -v b="$app_cpu_at_play" 'BEGIN { print a - b }')"
  fi
  printf '%-36s %14.3f %14.1f\n' "${names[$i]}" \
    "$(awk -v c="$cpu" -v d="$duration" 'BEGIN { print c * 60 / d }')" \
    "$(awk -v k="${hwms[$i]}" 'BEGIN { print k / 1024 }')"
done
if [ -n "$idle_hwm" ]; then
  printf '%-36s %14s %14.1f\n' "zelborfm (window, idle ${idle} s)" "-" \
    "$(awk -v k="$idle_hwm" 'BEGIN { print k / 1024 }')"
fi
if [ -n "$bare_hwm" ]; then
  printf '%-36s %14s %14.1f\n' "bare Qt window, same controls (idle)" "-" \
    "$(awk -v k="$bare_hwm" 'BEGIN { print k / 1024 }')"
fi
echo "(CPU: user+system seconds per minute of playback; peak RSS: VmHWM, the most"
echo " resident memory at any moment, shared libraries' pages included; lower is better)"
echo "resident MiB at the end, by mapping, one column per player above (in that order):"
sed 's/^/  /' "$work/mappings.txt"
echo "listeners seen by Icecast (user agent, bytes sent, time connected):"
for line in "${listened[@]}"; do echo "  $line"; done
if [ "${#startup[@]}" -gt 0 ]; then
  sorted="$(printf '%s\n' "${startup[@]}" | sort -n | tr '\n' ' ')"
  median="$(printf '%s\n' "${startup[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')"
  echo "zelborfm start to window shown: median $median ms of ${#startup[@]} starts ($sorted ms)"
elif [ "$have_app" = 0 ]; then
  echo "zelborfm start to window shown: not measured (no $app, or no Xvfb/xdotool)"
else
  echo "zelborfm start to window shown: the window never appeared"
fi
