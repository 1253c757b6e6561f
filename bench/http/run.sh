#!/usr/bin/env bash
# Compares zelborfm-http with curl in one run, on loopback against nginx:
#   - a 1 GiB body to standard output (into /dev/null and into a pipe) and to
#     a file: wall time, CPU and peak memory, each next to curl's;
#   - a 1 GiB page kept in memory through the client's API, with and without
#     a Content-Length: peak memory next to the body's size;
#   - CPU used by a 10-second wait on a server that never answers,
#   - header parsing cost for growing blocks of one name (must stay linear).
# How to read it: compare each zelborfm line with the curl line above it, in
# the same round; the machine is shared, so the ratios count, not the seconds.
# Usage: bench/http/run.sh [BUILD_DIR] [ROUNDS]   (default: build, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
tool=$build/tools/zelborfm-http/zelborfm-http
page=$build/bench/http/page_in_memory
measure=$root/bench/measure.py
[ -x "$tool" ] && [ -x "$page" ] || { echo "build zelborfm-http and page_in_memory first (cmake --build $build)"; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing: bash tools/install-deps.sh"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  [ -n "${silent_pid:-}" ] && kill "$silent_pid" 2>/dev/null || true
  [ -n "${unsized_pid:-}" ] && kill "$unsized_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/http/nginx-1g.sh
source "$root/bench/http/nginx-1g.sh"
start_nginx_1g "$work"
url=http://127.0.0.1:$port/1g.bin

echo "== 1 GiB over loopback (nginx), $rounds rounds; each zelborfm line next to curl's"
for i in $(seq "$rounds"); do
  "$measure" "curl > /dev/null" curl -s "$url"
  "$measure" "zelborfm-http > /dev/null" "$tool" -s -m 60 "$url"
  "$measure" "zelborfm-http --async > /dev/null" "$tool" --async -s -m 60 "$url"
  "$measure" --pipe "curl | cat" curl -s "$url"
  "$measure" --pipe "zelborfm-http | cat" "$tool" -s -m 60 "$url"
  "$measure" --pipe "zelborfm-http --async | cat" "$tool" --async -s -m 60 "$url"
  "$measure" "curl -o file" curl -s -o "$work/curl.out" "$url"
  "$measure" "zelborfm-http -o file" "$tool" -s -m 60 -o "$work/zelborfm.out" "$url"
  "$measure" "zelborfm-http --async -o file" "$tool" --async -s -m 60 -o "$work/zelborfm.out" "$url"
done
cmp -s "$work/www/1g.bin" "$work/zelborfm.out" && echo "(file bodies identical)"
"$tool" -s "$url" | cmp -s "$work/www/1g.bin" - && echo "(standard output identical)"

# The same bytes without a Content-Length, from a server that sends until it
# closes: the page cannot be sized beforehand.
unsized_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -c "
import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $unsized_port)); s.listen(8)
while True:
    c, _ = s.accept()
    while b'\r\n\r\n' not in c.recv(65536): pass
    c.sendall(b'HTTP/1.0 200 OK\r\n\r\n')
    with open('$work/www/1g.bin', 'rb') as f: c.sendfile(f)
    c.close()
" &
unsized_pid=$!
sleep 0.5

echo "== a 1 GiB page kept in memory through the API (goal: peak <= 1024 + 16 MiB with a Content-Length)"
for i in $(seq "$rounds"); do
  "$measure" "page, Content-Length, sync" "$page" "$url"
  "$measure" "page, Content-Length, async" "$page" --async "$url"
  "$measure" "page, no length, sync" "$page" "http://127.0.0.1:$unsized_port/"
done
echo "(the body is 1024.0 MiB; without a length the page is collected in parts of at"
echo " most 16 MiB and joined once, so its peak is about the body plus one part)"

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
