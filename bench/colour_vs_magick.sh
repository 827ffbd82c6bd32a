#!/bin/sh
# The colour models beside ImageMagick's convert (one thread): RGB to HSI and back on a
# 4000 x 3000 colour picture, from and to uncompressed TIFF, the same work on both sides (HSI
# models differ between the programs; the work of one conversion each way is what is timed).
# Prints the median process time (user + sys) of interleaved runs, the ratio ours / convert and
# the median peak memory of each, images spilled to temporary files (ours or convert's pixel
# cache) counted. Targets: at most half of convert's time and half of its memory; exits 1 when
# either is missed.
# Usage: bench/colour_vs_magick.sh BUILD_DIR [REPEATS]   (BUILD_DIR/vmorph must be built)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/vmorph" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/vmorph must be built)" >&2
  exit 2
fi
vmorph=$(cd "$1" && pwd)/vmorph
repeats=${2:-3}
python=/usr/bin/python3
. "$(dirname "$0")/lib/measure.sh"
need_tools colour_vs_magick convert /usr/bin/time numpy
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

work=$(mktemp -d /tmp/vm-colour.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/tmp" "$work/magick-tmp" "$work/policy" || exit 1
export TMP="$work/tmp" MAGICK_TEMPORARY_PATH="$work/magick-tmp"
spillA=$work/magick-tmp
spillB=$work/tmp
magick_in_memory || exit 1

# Smooth colour gradients with grain: every hue and most saturations.
"$python" - "$work" <<'PY' || exit 1
import sys, numpy as np
from PIL import Image
w, h = 4000, 3000
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
r = 128 + 110 * np.sin(x / 517.0) * np.cos(y / 389.0)
g = 255 * x / w * 0.7 + 50 * np.sin((x + y) / 211.0) + 30
b = 255 * y / h * 0.8 + 40 * np.cos(x / 97.0) + 20
img = np.stack([r, g, b], axis=-1) + np.random.default_rng(7).normal(0, 6, (h, w, 3))
Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), 'RGB').save(sys.argv[1] + '/photo.tif', compression=None)
PY

picture=$work/photo.tif
printf 'hsi\n Load %s\n Convert 2\n Convert 3\n Save %s\n' "$picture" "$work/ours.tif" >"$work/hsi.pro"
# The runs' messages are shown only when one fails.
r=$(interleaved "convert $picture -colorspace HSI -colorspace sRGB -compress none $work/magick.tif" \
  "$vmorph --headless --batch=$work/hsi.pro --program=hsi" 2>"$work/messages") || {
  cat "$work/messages" >&2
  exit 1
}
set -- $r
ratio=$(ratio_of "$1" "$3")
memory=$(ratio_of "$2" "$4")
verdict=$(verdict_of "$ratio" "$memory" 0.5 0.5)
echo "4000 x 3000 RGB, TIFF in and out, convert with MAGICK_THREAD_LIMIT=1; medians of $repeats interleaved runs"
printf '%-20s ours %6.3f s %7d KB  convert %6.3f s %7d KB  time %s memory %s (targets 0.5 0.5) %s\n' \
  "RGB -> HSI -> RGB" "$3" "$4" "$1" "$2" "$ratio" "$memory" "$verdict"
[ $verdict = ok ]
