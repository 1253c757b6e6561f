#!/usr/bin/env bash
# Makes the application icon's PNGs from its one vector source. Run after
# changing packaging/icons/zelborfm.svg; the PNGs are kept in the repository.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png --output "zelborfm-$size.png" zelborfm.svg
done
