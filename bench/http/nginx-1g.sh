# Sourced by the HTTP benchmarks. start_nginx_1g WORK [LISTEN_OPTIONS]
# [SERVER_LINES] serves 1 GiB of pseudo-random bytes (nothing along the way can
# cheat on zeros) as /1g.bin from nginx on a free loopback port, which it puts
# in $port; the page cache is warm when it returns. nginx writes its pid to
# WORK/nginx.pid, for the caller's clean-up.
start_nginx_1g() {
  local work=$1 listen_options=${2:-} server_lines=${3:-}
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$work/www" "$work/tmp"
  head -c $((1 << 30)) /dev/urandom > "$work/www/1g.bin"
  chmod 644 "$work/www/1g.bin"
  cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $work/nginx.pid;
error_log $work/error.log;
user root;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  server { listen 127.0.0.1:$port $listen_options; root $work/www; $server_lines }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work"
  cat "$work/www/1g.bin" > /dev/null
}
