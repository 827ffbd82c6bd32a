#!/bin/sh
# The cost of the window: the same command run in the window under Xvfb and headless, each less
# a run of its own kind that does everything but the command (the same start-up, the same script
# moves and waits). The commands: loading a 4000 x 3000 JPEG and an uncompressed TIFF named on the
# command line, and Smooth of the loaded JPEG chosen from the menu. Each script ends with a short
# wait, so that the window has shown the command's result before the program ends.
# Prints, for each command, the medians of interleaved runs of process time (user + sys, all
# threads) and of wall time, and the ratio window / headless of process time (target: 1.10).
# Usage: bench/window_vs_headless.sh BUILD_DIR [REPEATS]   (BUILD_DIR/vmorph must be built)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/vmorph" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/vmorph must be built)" >&2
  exit 2
fi
vmorph=$(cd "$1" && pwd)/vmorph
repeats=${2:-11}
python=/usr/bin/python3
. "$(dirname "$0")/lib/measure.sh"
need_tools window_vs_headless Xvfb cjpeg /usr/bin/time numpy
work=$(mktemp -d /tmp/vm-window.XXXXXX) || exit 1
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
make_photo "$work" tif || exit 1
cjpeg -sample 2x2 -outfile "$work/photo.jpg" "$work/photo.ppm" || exit 1
# Loads: two mouse moves let start-up finish (the picture loads before them); then the wait.
printf 'move 10 10\nmove 11 11\nwait 30\nexit 0\n' >"$work/load.txt"
# Smooth: the Enhancing list opened, its fifth item (Smooth) clicked; the other run only points
# at it for as long as the click holds the button.
printf 'wait 1\nmove 56 24\nwait 20\nclick left 56 96\nmove 300 300\nmove 301 301\nwait 30\nexit 0\n' >"$work/smooth.txt"
printf 'wait 1\nmove 56 24\nwait 20\nmove 56 96\nwait 50\nmove 300 300\nmove 301 301\nwait 30\nexit 0\n' >"$work/point.txt"
display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY=$display

status=0
# compare NAME "WITHOUT" "WITH": the arguments of the run without the command and with it.
compare() {
  name=$1 without=$2 with=$3
  set -- $(interleaved "$vmorph --script=$without" "$vmorph --headless --script=$without") || exit 1
  winBase=$1 hlBase=$3 winBaseWall=$7 hlBaseWall=$8
  set -- $(interleaved "$vmorph --script=$with" "$vmorph --headless --script=$with") || exit 1
  ratio=$(awk "BEGIN{w = $1 - $winBase; h = $3 - $hlBase; printf \"%.2f\", (h > 0 ? w / h : 0)}")
  wall=$(awk "BEGIN{w = $7 - $winBaseWall; h = $8 - $hlBaseWall; printf \"%.2f\", (h > 0 ? w / h : 0)}")
  printf '%-11s window %6.3f s (base %5.3f, wall %5.3f less %5.3f)   headless %6.3f s (base %5.3f, wall %5.3f less %5.3f)   ratio %s (target 1.10), wall %s\n' \
    "$name" "$1" "$winBase" "$7" "$winBaseWall" "$3" "$hlBase" "$8" "$hlBaseWall" "$ratio" "$wall"
  awk "BEGIN{exit !($ratio > 1.10)}" && status=1
}

echo "4000 x 3000 photo; window on Xvfb 1280 x 1024; process time (wall) medians of $repeats interleaved runs, each less its base run"
compare "Load JPEG" "$work/load.txt" "$work/load.txt $work/photo.jpg"
compare "Load TIFF" "$work/load.txt" "$work/load.txt $work/photo.tif"
compare "Smooth" "$work/point.txt $work/photo.jpg" "$work/smooth.txt $work/photo.jpg"
exit $status
