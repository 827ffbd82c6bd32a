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
for need in cjpeg djpeg tiffcp /usr/bin/time; do
  if ! command -v "$need" >/dev/null 2>&1; then
    echo "readers_vs_peers: $need missing, skipped" >&2
    exit 0
  fi
done
if ! "$python" -c 'import numpy, PIL' 2>/dev/null; then
  echo "readers_vs_peers: Pillow with numpy missing, skipped" >&2
  exit 0
fi

work=$(mktemp -d /tmp/vm-readers.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

# Smooth gradients, hard-edged shapes, a fine texture and mild noise: compresses like a photograph, unlike
# pure noise (which would make the entropy decoder's share unrealistically large).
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
# Texture (surfaces, foliage): noise at a quarter of the size, smoothly enlarged; then grain.
small = rng.normal(0, 1, (h // 4, w // 4)).astype(np.float32)
texture = np.asarray(Image.fromarray(small, 'F').resize((w, h), Image.BICUBIC))
img += 14 * texture[..., None]
img += rng.normal(0, 3, img.shape)
img = np.clip(img, 0, 255).astype(np.uint8)
out = sys.argv[1]
Image.fromarray(img, 'RGB').save(out + '/photo.ppm')
Image.fromarray(img, 'RGB').save(out + '/photo.tif', compression=None)
EOF
cjpeg -sample 2x2 -outfile "$work/photo.jpg" "$work/photo.ppm" || exit 1

. "$(dirname "$0")/lib/measure.sh"

status=0
# name, target ratio, peer command, our command
compare() {
  name=$1
  target=$2
  peer=$3
  ours=$4
  r=$(interleaved "$peer" "$tool $ours") || return 1
  set -- $r
  ratio=$(awk "BEGIN{printf \"%.2f\", ($1 > 0 ? $3 / $1 : 0)}")
  printf '%-5s peer %7.4f s %7d KB   ours %7.4f s %7d KB   ratio %s (target %s)\n' \
    "$name" "$1" "$2" "$3" "$4" "$ratio" "$target"
  awk "BEGIN{exit !($ratio > $target)}" && status=1
  return 0
}

echo "image 4000 x 3000 RGB: $((4000 * 3000 * 3 / 1024)) KB of pixels; medians of $repeats interleaved runs"
# (The peer commands are split on spaces: the work folder's name has none.)
compare JPEG 2.0 "djpeg -dct int -nosmooth -outfile /dev/null $work/photo.jpg" "$work/photo.jpg" || status=1
compare TIFF 1.5 "tiffcp $work/photo.tif $work/copy.tif" "$work/photo.tif" || status=1
exit $status
