#!/usr/bin/env bash
# Our JPEG and TIFF writers beside the peers on one 4000 x 3000 colour picture: JPEG at quality
# level 3 against cjpeg -quality 75 -sample 1x1 -restart 1 -dct int (the same tables, sampling
# and restart layout), uncompressed TIFF against tiffcp. Prints process times (user + system,
# medians of N interleaved runs), their ratios and the file sizes. Targets: JPEG within 2.0x cjpeg at a size
# within 5 %; TIFF within 1.5x tiffcp.
#
# Usage: bench/writers_vs_peers.sh [BUILD_DIR] [RUNS]   (BUILD_DIR built with -DVM_BENCH=ON)
set -euo pipefail

build=${1:-build}
runs=${2:-3}
tool="$build/bench/write_image"
[[ -x "$tool" ]] || { echo "no $tool: configure with -DVM_BENCH=ON and build write_image" >&2; exit 1; }
for peer in cjpeg tiffcp /usr/bin/python3; do
  command -v "$peer" > /dev/null || { echo "missing $peer" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The picture: ramps, hard-edged tiles and a band of noise, like a photograph's mix.
/usr/bin/python3 - "$work/picture.ppm" <<'PY'
import sys
import numpy as np
h, w = 3000, 4000
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(1)
r = (x * 255 // w + rng.integers(0, 8, (h, w))) % 256
g = (y * 255 // h) % 256
b = np.where(((x // 50 + y // 40) % 2) == 1, 200 + rng.integers(0, 16, (h, w)), 30)
rgb = np.dstack([r, g, b]).astype(np.uint8)
with open(sys.argv[1], 'wb') as f:
    f.write(b'P6\n%d %d\n255\n' % (w, h))
    f.write(rgb.tobytes())
PY
# tiffcp needs a TIFF to copy: the same picture, uncompressed, written by our writer.
"$tool" "$work/picture.ppm" "$work/source.tif" 3 2> /dev/null

python=/usr/bin/python3
repeats=$runs
. "$(dirname "$0")/lib/measure.sh"

size() { stat -c %s "$1"; }

# Median time of the write alone, as the tool reports it (without start-up and loading), in s.
best_write() {
  for ((i = 0; i < runs; i++)); do
    "$tool" "$@" 2>&1 | sed -n 's/.* in \([0-9.]*\) ms$/\1/p' | awk '{print $1 / 1000}'
  done | median
}

# Medians of interleaved runs, ours first in the pair (the commands are split on spaces).
read -r ours_jpeg _ peer_jpeg _ _ _ < <(interleaved "$tool $work/picture.ppm $work/ours.jpg 3" \
  "cjpeg -quality 75 -sample 1x1 -restart 1 -dct int -outfile $work/peer.jpg $work/picture.ppm")
read -r ours_tiff _ peer_tiff _ _ _ < <(interleaved "$tool $work/picture.ppm $work/ours.tif 3" \
  "tiffcp -c none $work/source.tif $work/peer.tif")

write_jpeg=$(best_write "$work/picture.ppm" "$work/ours.jpg" 3)
write_tiff=$(best_write "$work/picture.ppm" "$work/ours.tif" 3)

printf '%-6s %12s %12s %8s %14s %14s %8s\n' format ours_s peer_s ratio ours_bytes peer_bytes size
awk -v o="$ours_jpeg" -v p="$peer_jpeg" -v os="$(size "$work/ours.jpg")" -v ps="$(size "$work/peer.jpg")" \
  'BEGIN{printf "%-6s %12.3f %12.3f %8.2f %14d %14d %+7.2f%%   (target: ratio <= 2.0, size within 5%%)\n", "jpeg", o, p, o / p, os, ps, 100 * (os - ps) / ps}'
awk -v o="$ours_tiff" -v p="$peer_tiff" -v os="$(size "$work/ours.tif")" -v ps="$(size "$work/peer.tif")" \
  'BEGIN{printf "%-6s %12.3f %12.3f %8.2f %14d %14d %+7.2f%%   (target: ratio <= 1.5)\n", "tiff", o, p, o / p, os, ps, 100 * (os - ps) / ps}'
echo "(process times: ours include start-up and loading the PPM into the image store, as the peers' include reading their input)"
awk -v j="$write_jpeg" -v pj="$peer_jpeg" -v t="$write_tiff" -v pt="$peer_tiff" \
  'BEGIN{printf "writes alone: jpeg %.3f s (%.2f x cjpeg process), tiff %.3f s (%.2f x tiffcp process)\n", j, j / pj, t, t / pt}'
