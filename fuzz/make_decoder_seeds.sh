#!/usr/bin/env bash
# Writes the decoder and BIN fuzz targets' starting files into fuzz/seeds/{png,jpeg,gif,
# webp,tiff,bin} with morvane_fuzz_seeds (run once; the output is committed).
# The build folder is the first argument, build/asan when none is given.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/asan}"
cmake --build "$build" --target morvane_fuzz_seeds -j"${MV_JOBS:-$(nproc)}"
for kind in png jpeg gif webp tiff bin; do rm -rf "$here/fuzz/seeds/$kind"; done
"$build/morvane_fuzz_seeds" "$here/fuzz/seeds"
