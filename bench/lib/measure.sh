# Shared by the scripts that run a peer side by side: sourced after $python, $work and $repeats
# are set.

# Process time (user + sys of the finished child, from its resource usage, to the microsecond),
# peak memory (KB, from time(1), which forks from a small process so that Python's own pages do
# not count), minor page faults and the wall time (seconds). When $spill names a folder, the largest total size of the
# files in it seen while the child ran is added to the peak: images spilled to temporary files
# are memory the work needed, only held on disk. The child's standard error is kept, so a
# failing run says why.
measure() {
  "$python" -c '
import os, subprocess, sys, time
peak, spill = sys.argv[1], sys.argv[2]
def spilled():
    total = 0
    try:
        with os.scandir(spill) as it:
            for e in it:
                try:
                    total += e.stat(follow_symlinks=False).st_blocks * 512
                except OSError:
                    pass
    except OSError:
        pass
    return total
began = time.monotonic()
with open(os.devnull, "wb") as null:
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + sys.argv[3:], stdout=null)
    most = 0
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG if spill else 0)
        if pid:
            break
        most = max(most, spilled())
        time.sleep(0.002)
wall = time.monotonic() - began
if status != 0:
    sys.exit(1)
with open(peak) as f:
    kb = int(f.read().split()[-1])
print("%.4f %d %d %.4f" % (usage.ru_utime + usage.ru_stime, kb + most // 1024, usage.ru_minflt, wall))' \
    "$work/peak" "${spill:-}" "$@"
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{v[NR] = $1} END {if (NR == 0) exit 1; m = int((NR + 1) / 2); if (NR % 2) print v[m]; else print (v[m] + v[m + 1]) / 2}'
}

# Runs two commands $repeats times each, alternating (A B A B ..., and the order flipped every
# other round), so that a machine that gets busier or quieter affects both sides alike. The two
# commands are given as strings split on spaces. Prints "timeA rssA timeB rssB faultsA faultsB
# wallA wallB", each the median of its side. $spillA / $spillB: the temporary folders counted for each side.
interleaved() {
  a=$1
  b=$2
  : >"$work/runs.a"
  : >"$work/runs.b"
  i=0
  while [ $i -lt "$repeats" ]; do
    if [ $((i % 2)) -eq 0 ]; then order="a b"; else order="b a"; fi
    for side in $order; do
      if [ $side = a ]; then
        line=$(spill=${spillA:-} measure $a) || { echo "failed: $a" >&2; return 1; }
      else
        line=$(spill=${spillB:-} measure $b) || { echo "failed: $b" >&2; return 1; }
      fi
      echo "$line" >>"$work/runs.$side"
    done
    i=$((i + 1))
  done
  for side in a b; do
    for col in 1 2 3 4; do
      eval "m_${side}_$col=\$(awk '{print \$$col}' \"\$work/runs.$side\" | median)"
    done
  done
  echo "$m_a_1 $m_a_2 $m_b_1 $m_b_2 $m_a_3 $m_b_3 $m_a_4 $m_b_4"
}

# Runs one command $repeats times, one measure line each into $work/runs.one.
repeated() {
  : >"$work/runs.one"
  i=0
  while [ $i -lt "$repeats" ]; do
    line=$(measure "$@") || {
      echo "failed: $*" >&2
      return 1
    }
    echo "$line" >>"$work/runs.one"
    i=$((i + 1))
  done
}

# The median time and peak of $repeats runs of one command (for a side with no peer).
typical() {
  repeated "$@" || return 1
  echo "$(awk '{print $1}' "$work/runs.one" | median) $(awk '{print $2}' "$work/runs.one" | median)"
}

# Exits the calling script with a note (not a failure) when one of the tools is missing, or
# when Pillow with numpy is missing and the last argument is "numpy". $1 names the script.
need_tools() {
  who=$1
  shift
  for need in "$@"; do
    if [ "$need" = numpy ]; then
      if ! "$python" -c 'import numpy, PIL' 2>/dev/null; then
        echo "$who: Pillow with numpy missing, skipped" >&2
        exit 0
      fi
    elif ! command -v "$need" >/dev/null 2>&1; then
      echo "$who: $need missing, skipped" >&2
      exit 0
    fi
  done
}

# Writes DIR/photo.ppm, and DIR/photo.tif (uncompressed) when the second argument is "tif": a
# 4000 x 3000 picture of smooth gradients, hard-edged discs, a fine texture and mild grain that
# compresses like a photograph, unlike pure noise (which would make the entropy decoder's share
# unrealistically large).
make_photo() {
  "$python" - "$1" "${2:-}" <<'PY'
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
if sys.argv[2] == 'tif':
    Image.fromarray(img, 'RGB').save(out + '/photo.tif', compression=None)
PY
}

# Writes DIR/NAME.EXT (ppm, or tif uncompressed) for each NAME W H given after DIR, GRAIN and
# EXT: gradients, hard-edged discs and grain of the given strength, a photograph's mix of flat
# areas and detail that compresses like one, unlike noise.
make_discs() {
  "$python" - "$@" <<'PY'
import sys, numpy as np
from PIL import Image
out, grain, ext = sys.argv[1], float(sys.argv[2]), sys.argv[3]
rest = sys.argv[4:]
for name, w, h in zip(rest[0::3], map(int, rest[1::3]), map(int, rest[2::3])):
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
    img += rng.normal(0, grain, img.shape)
    picture = Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), 'RGB')
    if ext == 'tif':
        picture.save('%s/%s.tif' % (out, name), compression=None)
    else:
        picture.save('%s/%s.%s' % (out, name, ext))
PY
}

# The ratio of ours to the peer's time, to two places ("0.00" when the peer took no time).
ratio_of() {
  awk "BEGIN{printf \"%.2f\", ($1 > 0 ? $2 / $1 : 0)}"
}

# convert's pixel cache stays in memory (as ours stays in XMS): the system's resource policy
# could otherwise send it to disk. The policy goes into $work/policy.
magick_in_memory() {
  mkdir -p "$work/policy" || return 1
  cat >"$work/policy/policy.xml" <<'XML'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="8GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
XML
  export MAGICK_CONFIGURE_PATH="$work/policy"
}

# "ok" when a time ratio and a memory ratio are within their targets, else "MISSED".
# Usage: verdict_of TIME_RATIO MEMORY_RATIO TIME_TARGET MEMORY_TARGET
verdict_of() {
  awk -v t="$1" -v m="$2" -v tt="$3" -v mt="$4" 'BEGIN{print (t > tt || m > mt) ? "MISSED" : "ok"}'
}
