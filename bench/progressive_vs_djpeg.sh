#!/bin/sh
# The progressive JPEG path beside djpeg: a 4000 x 3000 photo-like picture made here is coded
# with cjpeg -progressive (4:2:0, the usual scan script) and read by the program's own reader
# (bench/read_image) and by djpeg -dct int -nosmooth. Prints the best process time (user + sys)
# of a few runs, the ratio to djpeg (target 2.0) and the peak memory of each.
# Usage: bench/progressive_vs_djpeg.sh BUILD_DIR [REPEATS]   (BUILD_DIR/bench/read_image must exist)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/bench/read_image" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/bench/read_image must be built)" >&2
  exit 2
fi
tool=$1/bench/read_image
repeats=${2:-5}
python=/usr/bin/python3
for need in cjpeg djpeg /usr/bin/time; do
  if ! command -v "$need" >/dev/null 2>&1; then
    echo "progressive_vs_djpeg: $need missing, skipped" >&2
    exit 0
  fi
done
if ! "$python" -c 'import numpy, PIL' 2>/dev/null; then
  echo "progressive_vs_djpeg: Pillow with numpy missing, skipped" >&2
  exit 0
fi

work=$(mktemp -d /tmp/vm-progressive.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

# Gradients, hard-edged discs, a fine texture and grain: compresses like a photograph.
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
    colour = rng.integers(0, 256, 3)
    y0, y1, x0, x1 = max(cy - rad, 0), min(cy + rad, h), max(cx - rad, 0), min(cx + rad, w)
    yy, xx = np.ogrid[y0:y1, x0:x1]
    disc = (yy - cy) ** 2 + (xx - cx) ** 2 < rad * rad
    img[y0:y1, x0:x1][disc] = colour
small = rng.normal(0, 1, (h // 4, w // 4)).astype(np.float32)
texture = np.asarray(Image.fromarray(small, 'F').resize((w, h), Image.BICUBIC))
img += 14 * texture[..., None]
img += rng.normal(0, 3, img.shape)
Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), 'RGB').save(sys.argv[1] + '/photo.ppm')
EOF
cjpeg -progressive -sample 2x2 -outfile "$work/photo.jpg" "$work/photo.ppm" || exit 1
rm -f "$work/photo.ppm"

. "$(dirname "$0")/lib/measure.sh"

p=$(best djpeg -dct int -nosmooth -outfile /dev/null "$work/photo.jpg") || exit 1
o=$(best "$tool" "$work/photo.jpg") || exit 1
set -- $p $o
ratio=$(awk "BEGIN{printf \"%.2f\", ($1 > 0 ? $3 / $1 : 0)}")
echo "progressive JPEG 4000 x 3000 4:2:0; best of $repeats runs"
printf 'djpeg %7.4f s %7d KB   ours %7.4f s %7d KB   ratio %s (target 2.0)\n' "$1" "$2" "$3" "$4" "$ratio"
awk "BEGIN{exit !($ratio > 2.0)}" && exit 1
exit 0
