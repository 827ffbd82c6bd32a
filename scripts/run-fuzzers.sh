#!/bin/sh
# Builds the reader fuzz harnesses with clang and libFuzzer and runs each on its seed corpus
# (the committed seeds plus files made by peer tools, see make-fuzz-seeds.sh) for a fixed number
# of executions, several harnesses at a time. The readers are the harnesses tests/fuzz/fuzz_*.cpp:
# a new reader needs its harness and its seeds folder there, nothing here.
#   FUZZ_RUNS   executions per reader (default 200000)
#   JOBS        harnesses run at once (default: the number of processors)
#   FUZZ_ONLY   run only these readers (names as in fuzz_NAME, separated by blanks)
set -e
cd "$(dirname "$0")/.."
RUNS="${FUZZ_RUNS:-200000}"
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVM_FUZZ=ON -DVM_TESTS=OFF -DVM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS"

# One reader: its corpus, its run, its log; the log's last lines and the status of the run.
fuzz_one() {
  name="$1"
  bin="build-fuzz/tests/fuzz/fuzz_$name"
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/seeds/$name" ]; then
    cp tests/fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  else
    echo "fuzzer $name has no seeds folder tests/fuzz/seeds/$name"
    return 1
  fi
  [ -x scripts/make-fuzz-seeds.sh ] && scripts/make-fuzz-seeds.sh "$name" "$corpus" || true
  start=$(date +%s)
  if ! "$bin" -runs="$RUNS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/$name-" "$corpus" >"build-fuzz/$name.log" 2>&1; then
    tail -40 "build-fuzz/$name.log"
    echo "fuzzer $name found a failure (see build-fuzz/$name.log and build-fuzz/$name-*)"
    return 1
  fi
  seconds=$(( $(date +%s) - start ))
  [ "$seconds" -gt 0 ] || seconds=1
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$name.log")
  echo "fuzzer $name: ${runs:-?} executions in ${seconds}s ($(( ${runs:-0} / seconds )) a second)"
}

readers="${FUZZ_ONLY:-$(for bin in build-fuzz/tests/fuzz/fuzz_*; do [ -x "$bin" ] && basename "$bin" | sed 's/^fuzz_//'; done)}"
[ -n "$readers" ] || { echo "no fuzz harnesses were built"; exit 1; }
mkdir -p build-fuzz/status
rm -f build-fuzz/status/*
running=0
for name in $readers; do
  ( if fuzz_one "$name" >"build-fuzz/status/$name.out" 2>&1; then touch "build-fuzz/status/$name.ok"; fi ) &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait
    running=0
  fi
done
wait
failed=0
for name in $readers; do
  cat "build-fuzz/status/$name.out"
  [ -f "build-fuzz/status/$name.ok" ] || failed=1
done
exit $failed
