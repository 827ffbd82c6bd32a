#!/bin/sh
# The image readers beside the peer tools: a 4000 x 3000 baseline 4:2:0 JPEG (djpeg) and an
# uncompressed RGB TIFF (tiffcp), made here from a generated photo-like picture. Prints the median
# process time (user + sys) of a few runs, the ratio to the peer and the peak memory of each.
# Usage: bench/readers_vs_peers.sh BUILD_DIR [REPEATS]   (BUILD_DIR/bench/read_image must exist)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/bench/read_image" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/bench/read_image must be built)" >&2
  exit 2
fi
tool=$1/bench/read_image
repeats=${2:-5}
python=/usr/bin/python3
. "$(dirname "$0")/lib/measure.sh"
need_tools readers_vs_peers cjpeg djpeg tiffcp /usr/bin/time numpy

work=$(mktemp -d /tmp/vm-readers.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

make_photo "$work" tif || exit 1
cjpeg -sample 2x2 -outfile "$work/photo.jpg" "$work/photo.ppm" || exit 1

status=0
# name, target ratio, peer command, our command
compare() {
  name=$1
  target=$2
  peer=$3
  ours=$4
  r=$(interleaved "$peer" "$tool $ours") || return 1
  set -- $r
  ratio=$(ratio_of "$1" "$3")
  printf '%-5s peer %7.4f s %7d KB   ours %7.4f s %7d KB   ratio %s (target %s)\n' \
    "$name" "$1" "$2" "$3" "$4" "$ratio" "$target"
  awk "BEGIN{exit !($ratio > $target)}" && status=1
  return 0
}

echo "image 4000 x 3000 RGB: $((4000 * 3000 * 3 / 1024)) KB of pixels; medians of $repeats interleaved runs"
# (The peer commands are split on spaces: the work folder's name has none.)
compare JPEG 1.2 "djpeg -dct int -nosmooth -outfile /dev/null $work/photo.jpg" "$work/photo.jpg" || status=1
compare TIFF 1.2 "tiffcp $work/photo.tif $work/copy.tif" "$work/photo.tif" || status=1
exit $status
