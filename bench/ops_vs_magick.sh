#!/bin/sh
# The image operations beside ImageMagick's convert (one thread): each command runs on a
# 4000 x 3000 colour picture (the neighbourhood filters also on one 4094 pixels wide, the widest
# the engine takes) from and to uncompressed TIFF, the same work on both sides. Prints the median
# process time (user + sys) of interleaved runs, the ratio ours / convert and the median peak
# memory of each, images spilled to temporary files (ours or convert's pixel cache) counted.
# Targets: at most half of convert's time and half of its peak memory on every row; a row that
# misses either is marked and the script exits 1.
# Our side is the program itself in batch mode: a process file whose program loads the picture,
# runs the command line (name and parameters, as a recorded program has them) and saves.
# Usage: bench/ops_vs_magick.sh BUILD_DIR [REPEATS]   (BUILD_DIR/vmorph must be built)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/vmorph" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/vmorph must be built)" >&2
  exit 2
fi
vmorph=$(cd "$1" && pwd)/vmorph
repeats=${2:-5}
python=/usr/bin/python3
. "$(dirname "$0")/lib/measure.sh"
need_tools ops_vs_magick convert /usr/bin/time numpy
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

work=$(mktemp -d /tmp/vm-ops.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
# Our temporary image files (images beyond XMS) and convert's disk pixel cache each go to a
# folder of their own, counted with the peak memory of their side.
mkdir "$work/tmp" "$work/magick-tmp" "$work/policy" || exit 1
export TMP="$work/tmp" MAGICK_TEMPORARY_PATH="$work/magick-tmp"
spillA=$work/magick-tmp
spillB=$work/tmp
# The system's resource policy would send a large picture's pixel cache to disk (-limit cannot
# raise a policy's limit): a policy of our own keeps it in memory, as ours stays in XMS.
magick_in_memory || exit 1

make_discs "$work" 6 tif photo 4000 3000 wide 4094 3000 || exit 1

status=0
# label, picture, convert's operator (split on spaces), our command line (name and parameters)
compare() {
  label=$1
  picture=$work/$2.tif
  magick=$3
  shift 3
  printf 'op\n Load %s\n %s\n Save %s\n' "$picture" "$*" "$work/ours.tif" >"$work/ops.pro"
  # The runs' messages are shown only when one fails.
  r=$(interleaved "convert $picture $magick -compress none $work/magick.tif" \
    "$vmorph --headless --batch=$work/ops.pro --program=op" 2>"$work/messages") || {
    cat "$work/messages" >&2
    return 1
  }
  set -- $r
  ratio=$(ratio_of "$1" "$3")
  memory=$(ratio_of "$2" "$4")
  verdict=$(verdict_of "$ratio" "$memory" 0.5 0.5)
  [ "$verdict" = ok ] || status=1
  printf '%-20s ours %6.3f s %7d KB  convert %6.3f s %7d KB  time %s memory %s (targets 0.5 0.5) %s\n' \
    "$label" "$3" "$4" "$1" "$2" "$ratio" "$memory" "$verdict"
  return 0
}

echo "4000 x 3000 RGB, TIFF in and out, convert with MAGICK_THREAD_LIMIT=1; medians of $repeats interleaved runs"
compare "Negative" photo "-negate" Negative || status=1
compare "Equalize" photo "-equalize" Equalize 0 || status=1
compare "Smooth 3x3" photo "-define convolve:scale=! -morphology Convolve Square:1" Smooth 0 || status=1
compare "Smooth 7x7" photo "-define convolve:scale=! -morphology Convolve Square:3" Smooth 2 || status=1
# Sharpen 3 is the 3 x 3 kernel 0 -1 0 / -1 7 -1 / 0 -1 0 over its sum, 3.
compare "Sharpen" photo "-define convolve:scale=! -morphology Convolve 3x3:0,-1,0,-1,7,-1,0,-1,0" Sharpen 3 || status=1
# Opening does one pass (erosion here), as convert's Erode does.
compare "Opening (erode 5x5)" photo "-morphology Erode Disk:2" Opening 0 1 || status=1
compare "Edge (Sobel)" photo "-edge 1" Edge 128 1 0 || status=1
compare "Resize 50 %" photo "-resize 50%" Resize 1 50 || status=1
compare "Resize 200 %" photo "-resize 200%" Resize 2 || status=1
compare "Rotate 30" photo "-rotate 30" Rotate 2 30 || status=1
compare "Rotate quarter turn" photo "-rotate 90" Rotate 1 || status=1
# The warps beside convert's closest operators. Twist turns by an angle growing with the radius,
# -swirl by one falling from the centre: Twist 3 turns the corners of this picture by about a
# quarter, as -swirl 90 turns its centre, so both sample about as far apart (Twist 50, some 16
# turns at the corners, samples much further apart and takes 1.3 times convert's -swirl 90).
# Fisheye beside -distort Barrel "0 0 0.5 0.5", a radial polynomial remap; both interpolate.
compare "Twist 3" photo "-swirl 90" Twist 3 0 1 || status=1
compare "Fisheye 100" photo "-distort Barrel 0,0,0.5,0.5" Fisheye 100 1 || status=1
echo "4094 x 3000 RGB"
compare "Smooth 3x3" wide "-define convolve:scale=! -morphology Convolve Square:1" Smooth 0 || status=1
compare "Smooth 7x7" wide "-define convolve:scale=! -morphology Convolve Square:3" Smooth 2 || status=1
compare "Sharpen" wide "-define convolve:scale=! -morphology Convolve 3x3:0,-1,0,-1,7,-1,0,-1,0" Sharpen 3 || status=1
compare "Opening (erode 5x5)" wide "-morphology Erode Disk:2" Opening 0 1 || status=1
compare "Edge (Sobel)" wide "-edge 1" Edge 128 1 0 || status=1
exit $status
