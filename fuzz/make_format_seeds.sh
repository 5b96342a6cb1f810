#!/usr/bin/env bash
# Writes the HEIF and JPEG XL fuzzers' starting files into fuzz/seeds/heif and
# fuzz/seeds/jxl with ImageMagick's convert and cjxl (Debian's libjxl-tools; run
# once, the output is committed).
set -euo pipefail
seeds="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$seeds/heif" "$seeds/jxl"
convert -size 24x12 gradient:red-blue "$work/seed.png"
convert -size 12x6 xc:none -fill black -draw "rectangle 0,0 5,5" "$work/alpha.png"
# Larger than four times the screen both ways, so that the shrunk and row-by-row paths run.
convert -size 1000x600 gradient:white-black "$work/large.png"
convert "$work/seed.png" -quality 60 "$seeds/heif/seed.heic"
convert "$work/seed.png" -quality 60 "$seeds/heif/seed.avif"
convert "$work/alpha.png" -quality 60 "$seeds/heif/alpha.avif"
convert "$work/large.png" -quality 60 "$seeds/heif/large.heic"
convert "$work/large.png" -quality 60 "$seeds/heif/large.avif"
cjxl "$work/seed.png" "$seeds/jxl/seed.jxl" -d 1
cjxl "$work/seed.png" "$seeds/jxl/lossless.jxl" -d 0
cjxl "$work/alpha.png" "$seeds/jxl/alpha.jxl" -d 0 --container=1
cjxl "$work/large.png" "$seeds/jxl/opaque-large.jxl" -d 1
