#!/usr/bin/env bash
# Compares zelborfm-http with curl in one run, on loopback against nginx:
#   - a 1 GiB body to memory and to a file (throughput and peak memory),
#   - CPU used by a 10-second wait on a server that never answers,
#   - header parsing cost for growing blocks of one name (must stay linear).
# Usage: bench/http/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
tool=$build/tools/zelborfm-http/zelborfm-http
measure=$root/bench/measure.py
[ -x "$tool" ] || { echo "build zelborfm-http first (cmake --build $build)"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing: bash tools/install-deps.sh"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  [ -n "${silent_pid:-}" ] && kill "$silent_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/http/nginx-1g.sh
source "$root/bench/http/nginx-1g.sh"
start_nginx_1g "$work"
url=http://127.0.0.1:$port/1g.bin

echo "== 1 GiB over loopback (nginx), best of 3 each"
for i in 1 2 3; do
  "$measure" "curl -> memory (stdout)" curl -s -o - "$url"
  "$measure" "zelborfm-http -> memory" "$tool" -m 60 "$url"
  "$measure" "zelborfm-http --async -> memory" "$tool" --async -m 60 "$url"
  "$measure" "curl -> file" curl -s -o "$work/curl.out" "$url"
  "$measure" "zelborfm-http -> file" "$tool" -m 60 -o "$work/zelborfm.out" "$url"
  "$measure" "zelborfm-http --async -> file" "$tool" --async -m 60 -o "$work/zelborfm.out" "$url"
done
cmp -s "$work/www/1g.bin" "$work/zelborfm.out" && echo "(file bodies identical)"

echo "== a 10-second wait on a server that accepts and never answers"
silent_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -c "
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $silent_port)); s.listen(8); conns = []
while True:
    c, _ = s.accept(); conns.append(c)
" &
silent_pid=$!
sleep 0.5
"$measure" "zelborfm-http -m 10 (silent server)" "$tool" -m 10 "http://127.0.0.1:$silent_port/" || true
"$measure" "curl -m 10 (silent server)" curl -s -m 10 "http://127.0.0.1:$silent_port/" || true

echo "== header parsing, lines of one name (time per byte must stay flat)"
"$build/bench/http/header_parse_bench" --benchmark_counters_tabular=true
