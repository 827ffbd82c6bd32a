#!/bin/sh
# The progressive JPEG path beside djpeg: a 4000 x 3000 photo-like picture made here is coded
# with cjpeg -progressive (4:2:0, the usual scan script) and read by the program's own reader
# (bench/read_image) and by djpeg -dct int -nosmooth. Prints the median process time (user +
# sys) of interleaved runs, the ratio to djpeg (target 2.0) and the peak memory of each.
# Usage: bench/progressive_vs_djpeg.sh BUILD_DIR [REPEATS]   (BUILD_DIR/bench/read_image must exist)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/bench/read_image" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/bench/read_image must be built)" >&2
  exit 2
fi
tool=$1/bench/read_image
repeats=${2:-5}
python=/usr/bin/python3
. "$(dirname "$0")/lib/measure.sh"
need_tools progressive_vs_djpeg cjpeg djpeg /usr/bin/time numpy

work=$(mktemp -d /tmp/vm-progressive.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

make_photo "$work" || exit 1
cjpeg -progressive -sample 2x2 -outfile "$work/photo.jpg" "$work/photo.ppm" || exit 1
rm -f "$work/photo.ppm"

r=$(interleaved "djpeg -dct int -nosmooth -outfile /dev/null $work/photo.jpg" "$tool $work/photo.jpg") || exit 1
set -- $r
ratio=$(ratio_of "$1" "$3")
echo "progressive JPEG 4000 x 3000 4:2:0; medians of $repeats interleaved runs"
printf 'djpeg %7.4f s %7d KB   ours %7.4f s %7d KB   ratio %s (target 2.0)\n' "$1" "$2" "$3" "$4" "$ratio"
awk "BEGIN{exit !($ratio > 2.0)}" && exit 1
exit 0
