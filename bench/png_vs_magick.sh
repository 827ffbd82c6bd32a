#!/bin/sh
# Our PNG reader and writer beside ImageMagick on one thread, on a generated 4000 x 3000
# photo-like picture: reading (convert in.png out.ppm against png_image in.png) and writing
# (convert in.ppm -define png:compression-level=6 out.png against png_image in.ppm out.png, at
# our writer's own level; both sizes are printed). Prints the median process time (user + sys)
# of interleaved runs and the median peak memory of each, with the ratios to the peer. Targets:
# at most ImageMagick's time and half of its memory; exits 1 when a row misses either.
# Usage: bench/png_vs_magick.sh BUILD_DIR [REPEATS]   (BUILD_DIR/bench/png_image must exist)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/bench/png_image" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/bench/png_image must be built)" >&2
  exit 2
fi
tool=$1/bench/png_image
repeats=${2:-3}
python=/usr/bin/python3
. "$(dirname "$0")/lib/measure.sh"
need_tools png_vs_magick convert /usr/bin/time numpy
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

work=$(mktemp -d /tmp/vm-png.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
# convert's pixel cache stays in memory (a resource policy could send it to disk), and what it
# spills all the same is counted with its memory.
mkdir "$work/magick-tmp" "$work/policy" || exit 1
export MAGICK_TEMPORARY_PATH="$work/magick-tmp"
spillA=$work/magick-tmp
magick_in_memory || exit 1

make_discs "$work" 2 ppm photo 4000 3000 || exit 1
convert "$work/photo.ppm" -define png:compression-level=6 "$work/photo.png" || exit 1

status=0
# name, peer result, our result (each "seconds kilobytes")
report() {
  set -- "$1" $2 $3
  ratio=$(ratio_of "$2" "$4")
  memory=$(ratio_of "$3" "$5")
  verdict=$(verdict_of "$ratio" "$memory" 1.0 0.5)
  [ "$verdict" = ok ] || status=1
  printf '%-9s magick %7.4f s %7d KB  ours %7.4f s %7d KB  time %s memory %s (targets 1.0 0.5) %s\n' \
    "$1" "$2" "$3" "$4" "$5" "$ratio" "$memory" "$verdict"
  return 0
}

echo "image 4000 x 3000 RGB, $(stat -c %s "$work/photo.png") bytes as PNG; medians of $repeats interleaved runs, ImageMagick on one thread"
set -- $(interleaved "convert -limit thread 1 $work/photo.png $work/magick.ppm" "$tool $work/photo.png") || exit 1
peer="$1 $2"
ours="$3 $4"
report "PNG read" "$peer" "$ours"
set -- $(interleaved "convert -limit thread 1 $work/photo.ppm -define png:compression-level=6 $work/magick.png" \
  "$tool $work/photo.ppm $work/ours.png") || exit 1
peer="$1 $2"
ours="$3 $4"
report "PNG write" "$peer" "$ours"
echo "sizes: magick $(stat -c %s "$work/magick.png") bytes, ours $(stat -c %s "$work/ours.png") bytes"
exit $status
