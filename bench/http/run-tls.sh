#!/usr/bin/env bash
# Compares zelborfm-http with curl over TLS in one run, on loopback against
# nginx with a throw-away CA: a 1 GiB body to a file and to /dev/null (wall
# time, CPU and peak memory). Both verify the certificate against the same CA.
# Usage: bench/http/run-tls.sh [BUILD_DIR] [ROUNDS]   (default: build, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
tool=$build/tools/zelborfm-http/zelborfm-http
measure=$root/bench/measure.py
[ -x "$tool" ] || { echo "build zelborfm-http first (cmake --build $build)"; exit 1; }
for p in nginx openssl curl; do
  command -v $p >/dev/null || { echo "$p is missing: bash tools/install-deps.sh"; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The CA and a certificate for 127.0.0.1, made here and thrown away with $work.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj "/CN=bench CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName = IP:127.0.0.1\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 1 -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null

# shellcheck source=bench/http/nginx-1g.sh
source "$root/bench/http/nginx-1g.sh"
start_nginx_1g "$work" ssl "ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $work/server.pem; ssl_certificate_key $work/server.key;"
url=https://127.0.0.1:$port/1g.bin

echo "== 1 GiB over TLS on loopback (nginx), $rounds rounds"
for i in $(seq "$rounds"); do
  "$measure" "curl -> file" curl -s --cacert "$work/ca.pem" -o "$work/curl.out" "$url"
  "$measure" "zelborfm-http -> file" "$tool" -s -m 60 --cacert "$work/ca.pem" \
    -o "$work/zelborfm.out" "$url"
  "$measure" "curl -> /dev/null" curl -s --cacert "$work/ca.pem" -o /dev/null "$url"
  "$measure" "zelborfm-http -> /dev/null" "$tool" -s -m 60 --cacert "$work/ca.pem" \
    -o /dev/null "$url"
done
cmp -s "$work/www/1g.bin" "$work/zelborfm.out" && echo "(file bodies identical)"
