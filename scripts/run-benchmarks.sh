#!/bin/sh
# Runs every benchmark executable of a build tree (BUILD/bench/*); builds nothing.
# Usage: scripts/run-benchmarks.sh BUILD_DIR [benchmark arguments...]
set -u
if [ $# -lt 1 ] || [ ! -d "$1/bench" ]; then
  echo "usage: $0 BUILD_DIR [benchmark arguments...]  (BUILD_DIR/bench must exist)" >&2
  exit 2
fi
dir=$1/bench
shift
status=0
found=0
for exe in "$dir"/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  found=1
  echo "== $(basename "$exe")"
  "$exe" "$@" || status=1
done
if [ $found -eq 0 ]; then
  echo "no benchmark executables in $dir (configure with -DVM_BENCH=ON and build them)" >&2
  exit 1
fi
exit $status
