#!/usr/bin/env bash
# Our JPEG and TIFF writers beside the peers on one 4000 x 3000 photo-like colour picture, each
# side a whole process from file to file: ours loads the uncompressed TIFF with our reader and
# writes JPEG at quality level 3, against cjpeg -quality 75 -sample 1x1 -restart 1 -dct int
# reading the same pixels as PPM (the same tables, sampling and restart layout); ours loads and
# saves the uncompressed TIFF against tiffcp -c none. Prints process times (user + system,
# medians of N interleaved runs), their ratios and the file sizes. Targets: JPEG within 1.3x
# cjpeg at a size within 5 %; TIFF within 1.2x tiffcp.
#
# Usage: bench/writers_vs_peers.sh [BUILD_DIR] [RUNS]   (BUILD_DIR built with -DVM_BENCH=ON)
set -euo pipefail

build=${1:-build}
runs=${2:-9}
tool="$build/bench/write_image"
[[ -x "$tool" ]] || { echo "no $tool: configure with -DVM_BENCH=ON and build write_image" >&2; exit 1; }
python=/usr/bin/python3
repeats=$runs
. "$(dirname "$0")/lib/measure.sh"
need_tools writers_vs_peers cjpeg tiffcp /usr/bin/time numpy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_photo "$work" tif

size() { stat -c %s "$1"; }

# Median time of the write alone, as the tool reports it (without start-up and loading), in s.
median_write() {
  for ((i = 0; i < runs; i++)); do
    "$tool" "$@" 2>&1 | sed -n 's/.* in \([0-9.]*\) ms$/\1/p' | awk '{print $1 / 1000}'
  done | median
}

# Medians of interleaved runs, ours first in the pair (the commands are split on spaces); the
# tool's own line about each write is left out, its errors are not.
exec 3>&2 2> >(grep -v '^write_image: wrote ' >&3)
read -r ours_jpeg _ peer_jpeg _ _ _ < <(interleaved "$tool $work/photo.tif $work/ours.jpg 3" \
  "cjpeg -quality 75 -sample 1x1 -restart 1 -dct int -outfile $work/peer.jpg $work/photo.ppm")
read -r ours_tiff _ peer_tiff _ _ _ < <(interleaved "$tool $work/photo.tif $work/ours.tif 3" \
  "tiffcp -c none $work/photo.tif $work/peer.tif")

exec 2>&3
write_jpeg=$(median_write "$work/photo.tif" "$work/ours.jpg" 3)
write_tiff=$(median_write "$work/photo.tif" "$work/ours.tif" 3)

status=0
printf '%-6s %12s %12s %8s %14s %14s %8s\n' format ours_s peer_s ratio ours_bytes peer_bytes size
awk -v o="$ours_jpeg" -v p="$peer_jpeg" -v os="$(size "$work/ours.jpg")" -v ps="$(size "$work/peer.jpg")" \
  'BEGIN{printf "%-6s %12.3f %12.3f %8.2f %14d %14d %+7.2f%%   (target: ratio <= 1.3, size within 5%%)\n", "jpeg", o, p, o / p, os, ps, 100 * (os - ps) / ps}'
awk -v o="$ours_tiff" -v p="$peer_tiff" -v os="$(size "$work/ours.tif")" -v ps="$(size "$work/peer.tif")" \
  'BEGIN{printf "%-6s %12.3f %12.3f %8.2f %14d %14d %+7.2f%%   (target: ratio <= 1.2)\n", "tiff", o, p, o / p, os, ps, 100 * (os - ps) / ps}'
echo "(process times of $runs interleaved runs: ours include start-up and loading the TIFF into the image store, as the peers' include reading their input)"
awk -v j="$write_jpeg" -v pj="$peer_jpeg" -v t="$write_tiff" -v pt="$peer_tiff" \
  'BEGIN{printf "writes alone (wall time): jpeg %.3f s (%.2f x cjpeg process), tiff %.3f s (%.2f x tiffcp process)\n", j, j / pj, t, t / pt}'
awk "BEGIN{exit !($ours_jpeg > 1.3 * $peer_jpeg || $ours_tiff > 1.2 * $peer_tiff)}" && status=1
exit $status
