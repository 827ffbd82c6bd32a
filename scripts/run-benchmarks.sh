#!/bin/sh
# Runs every benchmark executable of a build tree (BUILD/bench/*), then the shell benchmarks of
# the source tree (bench/*.sh, given BUILD_DIR); builds nothing.
# Usage: scripts/run-benchmarks.sh BUILD_DIR [benchmark arguments...]
set -u
if [ $# -lt 1 ] || [ ! -d "$1/bench" ]; then
  echo "usage: $0 BUILD_DIR [benchmark arguments...]  (BUILD_DIR/bench must exist)" >&2
  exit 2
fi
build=$1
dir=$1/bench
shift
status=0
found=0
for exe in "$dir"/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  # read_image is a plain tool driven by bench/readers_vs_peers.sh, not a Google benchmark.
  [ "$(basename "$exe")" = read_image ] && continue
  found=1
  echo "== $(basename "$exe")"
  "$exe" "$@" || status=1
done
for script in "$(dirname "$0")"/../bench/*.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  # By its own interpreter line when it is executable (some need bash).
  if [ -x "$script" ]; then "$script" "$build" || status=1; else sh "$script" "$build" || status=1; fi
done
if [ $found -eq 0 ]; then
  echo "no benchmark executables in $dir (configure with -DVM_BENCH=ON and build them)" >&2
  exit 1
fi
exit $status
