#!/bin/sh
# Builds the reader fuzz harnesses with clang and libFuzzer and runs each for a bounded time on
# its seed corpus (committed seeds plus files made by peer tools, see make-fuzz-seeds.sh).
set -e
cd "$(dirname "$0")/.."
SECONDS_EACH="${FUZZ_SECONDS:-30}"
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVM_FUZZ=ON -DVM_TESTS=OFF -DVM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS"
for bin in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin" | sed 's/^fuzz_//')
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  [ -d "tests/fuzz/seeds/$name" ] && cp -n tests/fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  [ -x scripts/make-fuzz-seeds.sh ] && scripts/make-fuzz-seeds.sh "$name" "$corpus" || true
  echo "fuzzing $name for ${SECONDS_EACH}s"
  if ! "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build-fuzz/ "$corpus" >"build-fuzz/$name.log" 2>&1; then
    tail -40 "build-fuzz/$name.log"
    echo "fuzzer $name found a failure (see build-fuzz/$name.log)"
    exit 1
  fi
  tail -2 "build-fuzz/$name.log"
done
