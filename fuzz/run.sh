#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer into build/fuzz and runs each for a bounded
# time (about a minute and a half in all) from the committed seeds: the BMP reader, the RAW
# reader, the whole picture import, each picture module's decoder called directly
# (PNG, JPEG, GIF, WebP, TIFF, HEIF, JPEG XL) and the BIN reader behind morvane-convert --decode.
# Exits non-zero when a target crashes; the input is left as build/fuzz/<target>-crash-*.
# MV_FUZZ_SECONDS sets the seconds per target; MV_JOBS the compilers run at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$here/build/fuzz"
mkdir -p "$out"
# The fit gives the readers the gray rule's luminance.
sources=(import/BmpImport.cpp import/RawImport.cpp import/FileReading.cpp picture/Levels.cpp
         import/PictureFit.cpp platform/sim/SimFiles.cpp)
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I "$here")
# The picture modules' decoders are linked in whole, so the fuzzer sees into them.
picture_sources=("${sources[@]}" import/PictureImport.cpp import/PictureDecode.cpp
                 import/SourceCopy.cpp picture/Choices.cpp
                 import/PictureCodecs.cpp import/PnmDecode.cpp import/AnyBmpDecode.cpp
                 platform/Module.cpp platform/Common.cpp platform/Cp437.cpp)
for f in "$here"/import/libraries/*.cpp "$here"/import/libraries/common/*.cpp; do
  picture_sources+=("${f#"$here"/}")
done
read -r -a imaging_libs <<<"$(pkg-config --libs libpng libjpeg libwebp libwebpdemux libtiff-4 lcms2 libgif \
  libheif libjxl libjxl_threads)"
common_sources="import/libraries/common/ExifOrientation.cpp import/libraries/common/ColourProfile.cpp"
bin_sources=(export/BinDecode.cpp export/BinFile.cpp export/Output.cpp picture/Packing.cpp platform/TextEscape.cpp
             platform/Cp437.cpp platform/Common.cpp)

# target, then its compiler arguments after the flags.
declare -A build=(
  [bmp]="fuzz/bmp_fuzz.cpp ${sources[*]}"
  [raw]="fuzz/raw_fuzz.cpp ${sources[*]}"
  [picture]="fuzz/picture_fuzz.cpp ${picture_sources[*]} ${imaging_libs[*]}"
  [bin]="fuzz/bin_fuzz.cpp ${bin_sources[*]}"
  [jpeg]="fuzz/jpeg_fuzz.cpp $(cd "$here" && echo import/libraries/Jpeg*.cpp) import/PictureFit.cpp
          $common_sources $(pkg-config --libs libjpeg lcms2)"
  [heif]="fuzz/heif_fuzz.cpp import/libraries/HeifDecode.cpp $common_sources
          $(pkg-config --libs libheif lcms2)"
  [jxl]="fuzz/jxl_fuzz.cpp import/libraries/JxlDecode.cpp $common_sources
         $(pkg-config --libs libjxl libjxl_threads lcms2)"
)
# A module's decoder alone: its own files of import/libraries/, the shared ones, the fit (whose
# size the WebP decoder shrinks to) and its libraries.
for module in Png:libpng Gif:libgif Webp:"libwebp libwebpdemux" Tiff:libtiff-4; do
  name="${module%%:*}"
  build[${name,,}]="fuzz/decoder_fuzz.cpp -DMV_DECODER=decode$name
                    $(cd "$here" && echo import/libraries/"$name"*.cpp) import/PictureFit.cpp $common_sources
                    $(pkg-config --libs ${module#*:} lcms2)"
done
targets=(bmp raw picture bin png jpeg gif webp tiff heif jxl)
cd "$here"
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= ${MV_JOBS:-$(nproc)})); do wait -n; done
  # shellcheck disable=SC2086 # the arguments are split on purpose
  clang++ "${flags[@]}" ${build[$target]} -o "$out/${target}_fuzz" &
done
for job in $(jobs -p); do wait "$job"; done

declare -A seconds=([bmp]=14 [raw]=6 [picture]=15 [heif]=5 [jxl]=5)
for target in "${targets[@]}"; do
  time="${MV_FUZZ_SECONDS:-${seconds[$target]:-4}}"
  work="$out/corpus-$target"
  mkdir -p "$work"
  echo "fuzzing the $target reader for $time s"
  "$out/${target}_fuzz" -max_total_time="$time" -timeout=5 -rss_limit_mb=2048 \
    -max_len=40000 -print_final_stats=1 -artifact_prefix="$out/${target}-" \
    "$work" "$here/fuzz/seeds/$target" 2>"$out/${target}.log" ||
    { tail -40 "$out/${target}.log"; exit 1; }
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$out/${target}.log" || true
done
