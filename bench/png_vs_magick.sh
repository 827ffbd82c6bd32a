#!/bin/sh
# Our PNG reader and writer beside ImageMagick on one thread, on a generated 4000 x 3000
# photo-like picture: reading (convert in.png out.ppm against png_image in.png) and writing
# (convert in.ppm -define png:compression-level=6 out.png against png_image in.ppm out.png, at
# our writer's own level; both sizes are printed). Prints the best process time (user + sys) of
# a few runs, the ratio to the peer (target: at most 1.0) and the peak memory of each.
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

work=$(mktemp -d /tmp/vm-png.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

# Gradients, hard-edged discs and mild grain: compresses like a photograph's PNG, unlike noise.
"$python" - "$work" <<'EOF' || exit 1
import sys, numpy as np
from PIL import Image
w, h = 4000, 3000
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
r = 128 + 100 * np.sin(x / 517.0) * np.cos(y / 389.0)
g = 255 * x / w * 0.6 + 60 * np.sin((x + y) / 211.0) + 40
b = 255 * y / h * 0.7 + 50 * np.cos(x / 97.0) + 30
img = np.stack([r, g, b], axis=-1)
rng = np.random.default_rng(7)
for _ in range(60):
    cx, cy, rad = rng.integers(0, w), rng.integers(0, h), rng.integers(40, 400)
    y0, y1, x0, x1 = max(cy - rad, 0), min(cy + rad, h), max(cx - rad, 0), min(cx + rad, w)
    yy, xx = np.ogrid[y0:y1, x0:x1]
    img[y0:y1, x0:x1][(yy - cy) ** 2 + (xx - cx) ** 2 < rad * rad] = rng.integers(0, 256, 3)
img += rng.normal(0, 2, img.shape)
Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), 'RGB').save(sys.argv[1] + '/photo.ppm')
EOF
convert "$work/photo.ppm" -define png:compression-level=6 "$work/photo.png" || exit 1

status=0
# name, peer result, our result (each "seconds kilobytes")
report() {
  set -- "$1" $2 $3
  ratio=$(ratio_of "$2" "$4")
  printf '%-9s magick %7.4f s %7d KB   ours %7.4f s %7d KB   ratio %s (target 1.0)\n' "$1" "$2" "$3" "$4" "$5" "$ratio"
  awk "BEGIN{exit !($ratio > 1.0)}" && status=1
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
