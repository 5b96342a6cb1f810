#!/usr/bin/env bash
# Builds the BMP reader, RAW reader, whole picture import, HEIF and JPEG XL decoder
# fuzz targets with libFuzzer into build/fuzz and runs each for a bounded time (about
# 45 s in all) from the committed seeds.
# Exits non-zero when a target crashes; the input is left as build/fuzz/<target>-crash-*.
# MV_FUZZ_SECONDS sets the seconds per target.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/build/fuzz"
mkdir -p "$out"
sources=(import/BmpImport.cpp import/RawImport.cpp import/FileReading.cpp picture/Levels.cpp
         platform/sim/SimFiles.cpp)
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I "$here")
# The picture modules' decoders are linked in whole, so the fuzzer sees into them.
picture_sources=("${sources[@]}" import/PictureImport.cpp import/PictureDecode.cpp import/PictureFit.cpp
                 import/PictureCodecs.cpp import/PnmDecode.cpp import/AnyBmpDecode.cpp
                 platform/Module.cpp platform/Common.cpp platform/Cp437.cpp)
for f in "$here"/import/libraries/*.cpp "$here"/import/libraries/common/*.cpp; do
  picture_sources+=("${f#"$here"/}")
done
read -r -a imaging_libs <<<"$(pkg-config --libs libpng libjpeg libwebp libwebpdemux libtiff-4 lcms2 libgif \
  libheif libjxl libjxl_threads)"
# The decoders of the phone formats alone, each with what it links.
heif_sources=(import/libraries/HeifDecode.cpp import/libraries/common/ColourProfile.cpp)
jxl_sources=(import/libraries/JxlDecode.cpp import/libraries/common/ColourProfile.cpp)
read -r -a heif_libs <<<"$(pkg-config --libs libheif lcms2)"
read -r -a jxl_libs <<<"$(pkg-config --libs libjxl libjxl_threads lcms2)"
for target in bmp raw; do
  clang++ "${flags[@]}" "$here/fuzz/${target}_fuzz.cpp" "${sources[@]/#/$here/}" \
    -o "$out/${target}_fuzz" &
done
clang++ "${flags[@]}" "$here/fuzz/picture_fuzz.cpp" "${picture_sources[@]/#/$here/}" "${imaging_libs[@]}" \
  -o "$out/picture_fuzz" &
clang++ "${flags[@]}" "$here/fuzz/heif_fuzz.cpp" "${heif_sources[@]/#/$here/}" "${heif_libs[@]}" \
  -o "$out/heif_fuzz" &
clang++ "${flags[@]}" "$here/fuzz/jxl_fuzz.cpp" "${jxl_sources[@]/#/$here/}" "${jxl_libs[@]}" \
  -o "$out/jxl_fuzz" &
for job in $(jobs -p); do wait "$job"; done
declare -A seconds=([bmp]=${MV_FUZZ_SECONDS:-14} [raw]=${MV_FUZZ_SECONDS:-6} [picture]=${MV_FUZZ_SECONDS:-15}
                    [heif]=${MV_FUZZ_SECONDS:-5} [jxl]=${MV_FUZZ_SECONDS:-5})
for target in bmp raw picture heif jxl; do
  work="$out/corpus-$target"
  mkdir -p "$work"
  echo "fuzzing the $target reader for ${seconds[$target]} s"
  "$out/${target}_fuzz" -max_total_time="${seconds[$target]}" -timeout=5 -rss_limit_mb=2048 \
    -max_len=40000 -print_final_stats=1 -artifact_prefix="$out/${target}-" \
    "$work" "$here/fuzz/seeds/$target" 2>"$out/${target}.log" ||
    { tail -40 "$out/${target}.log"; exit 1; }
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$out/${target}.log" || true
done
