#!/usr/bin/env bash
# Remakes docs/menu.png, docs/preview.png and docs/screens/preview-framed.png, docs/screens/preview-histogram.png from the release build, in a sixel xterm on a
# private X server, driven by xdotool. Run it again whenever the menu or the preview changes.
#
# Needs (Debian): xvfb xterm xdotool imagemagick fonts-dejavu-core binutils
# (not in tools/deps.sh: only a developer remaking the screenshots needs them).
#
# Usage: tools/screenshots.sh [BUILD_DIR]   (default build/release; built when missing)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/release}"
docs="$here/docs"

for tool in Xvfb xterm xdotool import convert objcopy; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing (see the top of this script)" >&2; exit 1; }
done
if [ ! -x "$build/morvane" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMV_TESTS=OFF -DMV_BENCH=OFF >/dev/null
  cmake --build "$build" --target morvane -j"${MV_JOBS:-6}" >/dev/null
fi

work="$(mktemp -d)"
xvfb_pid=""
xterm_pid=""
cleanup() {
  if [ -n "$xterm_pid" ]; then kill "$xterm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A copy of the program with a fresh build's settings (LPT1, compression on, no dithering, the
# average gray, the even level grays and their measured grays): the build's own copy may hold
# whatever was last stored in it, a dither mode say.
mkdir "$work/bin"
cp "$build/morvane" "$build"/morvane-*.so "$work/bin/"
printf '\0\1\0\0\0\0\0\0\0\0\377\0\125\252\377\0\53\125\200\252\325\377' >"$work/fresh-settings"
objcopy --update-section .mvsettings="$work/fresh-settings" "$work/bin/morvane"

# A photo-like picture named as a phone names it: sky, sun, hills and a lake, at a phone's size,
# so the screenshots also show the shrinking to 240 x 128. The noise is seeded: unchanged screens
# give the same PNGs, so git shows only real changes.
photo="IMG_20240512_143210.jpg"
convert -seed 1 -size 4032x3024 gradient:'#5b8fd0-#f6d7b0' \
  -fill '#fff4c8' -draw 'circle 2900,900 2900,1250' \
  -fill '#6d7f5a' -draw 'polygon 0,1900 700,1250 1300,1700 2000,1100 2800,1800 3500,1350 4032,1700 4032,3024 0,3024' \
  -fill '#3b4a30' -draw 'polygon 0,2300 900,1800 1700,2250 2600,1900 3400,2300 4032,2050 4032,3024 0,3024' \
  -fill '#8fb3d9' -draw 'ellipse 2000,2750 1500,220 0,360' \
  -attenuate 0.4 +noise Gaussian -blur 0x3 -quality 90 "$work/$photo"

# A private X server on the first free display.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r display <&3 || { echo "screenshots.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

# 80 x 24, the smallest terminal the menu takes, as a VT340 with 256 colour registers so that
# the preview is drawn in sixel.
xterm -ti vt340 -geometry 80x24+0+0 -fa 'DejaVu Sans Mono' -fs 12 -bw 0 \
  -xrm 'XTerm*decTerminalID: vt340' -xrm 'XTerm*numColorRegisters: 256' \
  -xrm 'XTerm*scrollBar: false' -xrm 'XTerm*internalBorder: 0' \
  -xrm 'XTerm*background: black' -xrm 'XTerm*foreground: gray90' \
  -xrm 'XTerm*utf8: 1' -xrm 'XTerm*locale: UTF-8' \
  -e env -C "$work" LANG=C.UTF-8 TERM=xterm-256color "$work/bin/morvane" &
xterm_pid=$!

window=""
for _ in $(seq 100); do
  window="$(xdotool search --onlyvisible --pid "$xterm_pid" 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshots.sh: no xterm window" >&2; exit 1; }
xdotool mousemove --sync 40 40 windowfocus --sync "$window"

key() { xdotool key --delay 150 "$@"; sleep 0.6; }
shot() {
  import -window "$window" "$work/shot.png"
  # A palette PNG keeps the file small; the screens use few colours.
  convert "$work/shot.png" -dither None -colors 64 -strip PNG8:"$docs/$1"
  echo "wrote docs/$1 ($(stat -c %s "$docs/$1") bytes)"
}

sleep 1.5
# Load the picture through the pick list (the newest picture is under the bar), then put the
# bar on the preview's row so the menu shot shows the loaded picture and where to go next.
key Return
key F2
key Return
sleep 1
key Down Down Down Down Down
shot menu.png
key Return
sleep 1.5
shot preview.png
# Filled, zoomed to 1.5x and moved to the left edge, gamma 1.2 and contrast +10.
key f z Left Left Left Left Left Left Left Left
key g plus plus c plus plus
sleep 1
shot screens/preview-framed.png
key BackSpace
key h
sleep 1
shot screens/preview-histogram.png
key Escape
key Escape y
