#!/bin/sh
# The histogram display's level counts (three planes of a 4000 x 3000 colour picture in XMS)
# beside numpy's bincount of the same bytes, each the best of five runs in one process, with a
# checksum of the counts that must agree. Prints both times and the ratio ours / numpy; exits 1
# when ours is slower.
# Usage: bench/histogram_vs_numpy.sh BENCH_BUILD_DIR   (bench/histogram_counts must be built)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/bench/histogram_counts" ]; then
  echo "usage: $0 BUILD_DIR  (built with -DVM_BENCH=ON)" >&2
  exit 2
fi
counts=$1/bench/histogram_counts
python=/usr/bin/python3
if ! "$python" -c 'import numpy' 2>/dev/null; then
  echo "histogram_vs_numpy: numpy missing, skipped" >&2
  exit 0
fi
work=$(mktemp -d /tmp/vm-hist.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
"$python" - "$work/photo.raw" <<'PY' || exit 1
import sys, numpy as np
rng = np.random.default_rng(7)
y, x = np.mgrid[0:3000, 0:4000].astype(np.float32)
img = np.stack([128 + 100 * np.sin(x / 517.0), 255 * x / 4000 * 0.8, 255 * y / 3000 * 0.9], axis=-1)
img += rng.normal(0, 8, img.shape)
np.clip(img, 0, 255).astype(np.uint8).tofile(sys.argv[1])
PY
ours=$("$counts" --raw "$work/photo.raw") || exit 1
theirs=$("$python" - "$work/photo.raw" <<'PY'
import sys, time, numpy as np
a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(-1, 3)
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    c = [np.bincount(a[:, k], minlength=256) for k in range(3)]
    best = min(best, time.perf_counter() - t)
print("%.6f %d" % (best, sum(int((c[k] * np.arange(1, 257)).sum()) for k in range(3))))
PY
) || exit 1
set -- $ours
ourTime=$1 ourSum=$2
set -- $theirs
npTime=$1 npSum=$2
if [ "$ourSum" != "$npSum" ]; then
  echo "histogram_vs_numpy: the counts differ ($ourSum against $npSum)" >&2
  exit 1
fi
ratio=$(awk "BEGIN{printf \"%.2f\", $ourTime / $npTime}")
echo "histogram 4000 x 3000 x 3: ours ${ourTime}s, numpy bincount ${npTime}s, ratio $ratio"
awk "BEGIN{exit !($ratio <= 1.0)}"
