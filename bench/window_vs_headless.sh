#!/bin/sh
# The cost of the window: the same command run in the window under Xvfb and headless, each less
# a run of its own kind that does everything but the command (the same start-up, the same script
# moves and waits). The commands: loading a 4000 x 3000 JPEG and an uncompressed TIFF named on the
# command line, and Smooth of the loaded JPEG chosen from the menu. Each script ends with a short
# wait, so that the window has shown the command's result before the program ends.
# Prints, for each command, the medians of process time (user + sys, all threads) and of wall
# time over interleaved rounds, and the ratio window / headless of the command's process time
# (target: at most 1.10). Most of a load's system time is the kernel zeroing the new image's
# huge pages, on both sides alike; on a busy or virtual machine that time scatters from run to
# run, so give more rounds when the ratios do.
# Usage: bench/window_vs_headless.sh BUILD_DIR [REPEATS]   (BUILD_DIR/vmorph must be built)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/vmorph" ]; then
  echo "usage: $0 BUILD_DIR [REPEATS]  (BUILD_DIR/vmorph must be built)" >&2
  exit 2
fi
vmorph=$(cd "$1" && pwd)/vmorph
repeats=${2:-31}
python=/usr/bin/python3
. "$(dirname "$0")/lib/measure.sh"
need_tools window_vs_headless Xvfb cjpeg /usr/bin/time numpy
work=$(mktemp -d /tmp/vm-window.XXXXXX) || exit 1
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
make_photo "$work" tif || exit 1
cjpeg -sample 2x2 -outfile "$work/photo.jpg" "$work/photo.ppm" || exit 1
# Loads: two mouse moves let start-up finish (the picture loads before them); then the wait,
# with the pointer on the board, where resting opens no list.
printf 'move 320 300\nmove 321 301\nwait 30\nexit 0\n' >"$work/load.txt"
# Smooth: the Enhancing list opened, its fifth item (Smooth) clicked; the other run only points
# at it. Smooth starts as the button goes down and outlasts the click's hold, which therefore
# adds no idle time of its own.
printf 'wait 1\nmove 56 24\nwait 20\nclick left 56 96\nmove 300 300\nmove 301 301\nwait 30\nexit 0\n' >"$work/smooth.txt"
printf 'wait 1\nmove 56 24\nwait 20\nmove 56 96\nmove 300 300\nmove 301 301\nwait 30\nexit 0\n' >"$work/point.txt"
# A display of its own: Xvfb picks a free number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -s "$work/display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$work/display" ] || { echo "window_vs_headless: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

status=0
# compare NAME "WITHOUT" "WITH": the arguments of the run without the command and with it. Each
# round runs all four (window and headless, without and with), in an order reversed every other
# round; the command's cost on each side is the median over the rounds of with less without, so
# that a machine that gets busier between rounds moves both runs of a pair alike.
compare() {
  name=$1 without=$2 with=$3
  : >"$work/pairs"
  i=0
  while [ $i -lt "$repeats" ]; do
    if [ $((i % 2)) -eq 0 ]; then order="wb ww hb hw"; else order="hw hb ww wb"; fi
    for run in $order; do
      case $run in
        wb) args="--script=$without" ;;
        ww) args="--script=$with" ;;
        hb) args="--headless --script=$without" ;;
        hw) args="--headless --script=$with" ;;
      esac
      line=$(measure $vmorph $args) || { echo "failed: $vmorph $args" >&2; exit 1; }
      set -- $line
      eval "cpu_$run=\$1 wall_$run=\$4"
    done
    echo "$cpu_wb $cpu_ww $cpu_hb $cpu_hw $wall_wb $wall_ww $wall_hb $wall_hw" >>"$work/pairs"
    i=$((i + 1))
  done
  col() { awk "{print $1}" "$work/pairs" | median; }
  winBase=$(col '$1') win=$(col '$2') hlBase=$(col '$3') hl=$(col '$4')
  winCost=$(col '$2 - $1') hlCost=$(col '$4 - $3') winWall=$(col '$6 - $5') hlWall=$(col '$8 - $7')
  ratio=$(ratio_of "$hlCost" "$winCost")
  wall=$(ratio_of "$hlWall" "$winWall")
  printf '%-10s window %6.3f s less %5.3f: %6.3f s (wall %6.3f)   headless %6.3f s less %5.3f: %6.3f s (wall %6.3f)   ratio %s (target 1.10), wall %s\n' \
    "$name" "$win" "$winBase" "$winCost" "$winWall" "$hl" "$hlBase" "$hlCost" "$hlWall" "$ratio" "$wall"
  awk "BEGIN{exit !($ratio > 1.10)}" && status=1
}

echo "4000 x 3000 photo; window on Xvfb 1280 x 1024; process time (user + sys) and wall time, medians of $repeats interleaved rounds"
compare "Load JPEG" "$work/load.txt" "$work/load.txt $work/photo.jpg"
compare "Load TIFF" "$work/load.txt" "$work/load.txt $work/photo.tif"
compare "Smooth" "$work/point.txt $work/photo.jpg" "$work/smooth.txt $work/photo.jpg"
exit $status
