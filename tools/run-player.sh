#!/usr/bin/env bash
# Installs what is missing, builds ZelborFM and starts the player.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target zelborfm
exec ./build/src/app/zelborfm
