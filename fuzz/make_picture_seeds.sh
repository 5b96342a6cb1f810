#!/usr/bin/env bash
# Writes the picture fuzzer's starting files into fuzz/seeds/picture with
# ImageMagick's convert (run once; the output is committed).
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/seeds/picture"
mkdir -p "$out"
cd "$out"
src=(-size 24x12 gradient:red-blue)
convert "${src[@]}" seed.png
convert "${src[@]}" -depth 16 PNG48:seed16.png
convert -size 12x6 xc:none -fill black -draw "rectangle 0,0 5,5" alpha.png
convert "${src[@]}" -quality 80 seed.jpg
convert "${src[@]}" -interlace JPEG progressive.jpg
convert "${src[@]}" -colorspace CMYK cmyk.jpg
convert "${src[@]}" seed.gif
convert -delay 5 -size 8x4 xc:black xc:white anim.gif
convert "${src[@]}" -define webp:lossless=true lossless.webp
convert "${src[@]}" -quality 70 lossy.webp
# Larger than four times the screen both ways: shrunk on load.
convert -size 1000x600 gradient:white-black -quality 70 large-lossy.webp
convert "${src[@]}" -compress lzw seed.tif
convert "${src[@]}" seed.ppm
convert "${src[@]}" -colorspace gray seed.pgm
convert "${src[@]}" -colors 200 -type Palette -compress RLE BMP3:rle8.bmp
convert "${src[@]}" -type TrueColor BMP3:rgb24.bmp
convert "${src[@]}" -alpha on BMP:rgba32.bmp
convert "${src[@]}" BMP2:os2.bmp
convert -size 300x20 gradient: -colors 16 -type Palette BMP3:wide.bmp
