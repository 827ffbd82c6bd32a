#!/bin/sh
# Start-up beside djpeg: an empty program run as a user runs one (vmorph --batch=FILE, the
# program folder beside the executable) against djpeg reading a 1 x 1 JPEG made with cjpeg.
# Measured twice: with an empty TMP folder, and with a TMP that holds a few thousand files, as a
# user's /tmp often does. Prints the median process time (user + sys) of interleaved runs, the
# ratio to djpeg (target 2.0) and the peak memory of each.
# Usage: bench/startup_vs_djpeg.sh BUILD_DIR [REPEATS]   (BUILD_DIR/vmorph must exist)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/vmorph" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/vmorph must be built)" >&2
  exit 2
fi
exe=$(cd "$1" && pwd)/vmorph
repeats=${2:-21}
python=/usr/bin/python3
. "$(dirname "$0")/lib/measure.sh"
need_tools startup_vs_djpeg cjpeg djpeg /usr/bin/time

work=$(mktemp -d /tmp/vm-startup.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT INT TERM

printf 'P6\n1 1\n255\n\200\100\40' >"$work/dot.ppm"
cjpeg -outfile "$work/dot.jpg" "$work/dot.ppm" || exit 1

# Each run starts in a folder of its own inside TMP that holds the process file, as a user's job
# in a folder under /tmp. The "crowded" TMP also holds 3000 other files and folders (long names
# among them), as a busy /tmp does; the "fresh" one nothing else.
"$python" -c '
import os, sys
work = sys.argv[1]
for side in ("fresh", "crowded"):
    os.makedirs(os.path.join(work, side, "run"))
    with open(os.path.join(work, side, "run", "empty.pro"), "w") as f:
        f.write("empty\n")
for i in range(3000):
    name = os.path.join(work, "crowded", ("vm-job.%06x", "tmp%06x", "sess_%06x.dat", "f%d.tmp")[i % 4] % i)
    if i % 4 == 0:
        os.mkdir(name)
    else:
        open(name, "w").close()' "$work" || exit 1

status=0
echo "start-up of an empty batch program; medians of $repeats interleaved runs"
for side in fresh crowded; do
  # TMP is set for both sides (djpeg does not read it), so that no env process is timed.
  r=$(cd "$work/$side/run" && export TMP="$work/$side" &&
    interleaved "djpeg -outfile /dev/null $work/dot.jpg" "$exe --batch=empty.pro") || exit 1
  set -- $r
  ratio=$(ratio_of "$1" "$3")
  printf 'TMP %-7s djpeg %7.4f s %6d KB   ours %7.4f s %6d KB   ratio %s (target 2.0)\n' \
    "$side" "$1" "$2" "$3" "$4" "$ratio"
  awk "BEGIN{exit !($ratio > 2.0)}" && status=1
done
exit $status
