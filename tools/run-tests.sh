#!/usr/bin/env bash
# Installs what is missing, builds ZelborFM and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
# The tests talk to their own servers on loopback: a proxy set for this
# session (apt may need it above) must not come between.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
ctest --test-dir build --output-on-failure -j2 --timeout 600
