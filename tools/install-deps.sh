#!/usr/bin/env bash
# Installs every Debian 12 package needed to build ZelborFM and run its tests
# (real servers on loopback); with --bench also the peers and tools that the
# benchmarks compare with. Safe to run again.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  # libraries
  qt6-base-dev libgl-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-tools
  libc-ares-dev nettle-dev libssl-dev openssl
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev desktop-file-utils
  apache2 nginx-light squid lighttpd icecast2 ezstream curl python3 procps
  # the program's own window under a real X server, clicked and closed (tests/faults)
  xvfb xdotool libxcb1-dev
  # the application icon's PNGs (tools/make-icons.sh)
  librsvg2-bin
  # the desktop integration: a private session bus with MPRIS clients
  # (tests/desktop), AppStream's validator, and the Debian package (cpack -G DEB
  # computes Depends with dpkg-shlibdeps)
  dbus-daemon dbus-bin playerctl appstream dpkg-dev file
)

if [ "${1:-}" = "--bench" ]; then
  # the player benchmark (bench/player/run.sh): peers and tools; the leak
  # measurement (bench/faults/leak-per-cycle.sh): valgrind; GNU time for bench/measure.py
  packages+=(mpv x11-utils time valgrind)
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The packaged services must not hold the ports or run as daemons: tests start
# their own instances on loopback.
for svc in apache2 nginx squid lighttpd icecast2; do
  $sudo service "$svc" stop >/dev/null 2>&1 || true
done
