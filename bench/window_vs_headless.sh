#!/bin/sh
# The cost of the window: the same command (loading a 4000 x 3000 JPEG and an uncompressed TIFF
# named on the command line) run in the window under Xvfb and headless, each less the start-up
# of its own kind without an image. Medians of interleaved runs of process time (user + sys).
# Usage: bench/window_vs_headless.sh BUILD_DIR [REPEATS]   (BUILD_DIR/vmorph must be built)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/vmorph" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/vmorph must be built)" >&2
  exit 2
fi
vmorph=$(cd "$1" && pwd)/vmorph
repeats=${2:-9}
python=/usr/bin/python3
. "$(dirname "$0")/lib/measure.sh"
need_tools window_vs_headless Xvfb cjpeg /usr/bin/time numpy
work=$(mktemp -d /tmp/vm-window.XXXXXX) || exit 1
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
"$python" - "$work" <<'PY' || exit 1
import sys, numpy as np
from PIL import Image
w, h = 4000, 3000
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
img = np.stack([128 + 100 * np.sin(x / 517.0) * np.cos(y / 389.0), 255 * x / w * 0.6 + 40,
                255 * y / h * 0.7 + 30], axis=-1)
img += np.random.default_rng(7).normal(0, 3, img.shape)
img = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), 'RGB')
img.save(sys.argv[1] + '/photo.ppm')
img.save(sys.argv[1] + '/photo.tif', compression=None)
PY
cjpeg -sample 2x2 -outfile "$work/photo.jpg" "$work/photo.ppm" || exit 1
# Two mouse moves let start-up finish; the script then ends the program.
printf 'move 10 10\nmove 11 11\nexit 0\n' >"$work/exit.txt"
display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY=$display

script=$work/exit.txt
set -- $(interleaved "$vmorph --script=$script" "$vmorph --headless --script=$script") || exit 1
winStart=$1
hlStart=$3
status=0
for picture in photo.jpg photo.tif; do
  set -- $(interleaved "$vmorph --script=$script $work/$picture" "$vmorph --headless --script=$script $work/$picture") || exit 1
  ratio=$(awk "BEGIN{w = $1 - $winStart; h = $3 - $hlStart; printf \"%.2f\", (h > 0 ? w / h : 0)}")
  printf 'Load %-10s window %7.3f s (start %5.3f)   headless %7.3f s (start %5.3f)   ratio %s (target 1.10)\n' \
    "$picture" "$1" "$winStart" "$3" "$hlStart" "$ratio"
  awk "BEGIN{exit !($ratio > 1.10)}" && status=1
done
exit $status
