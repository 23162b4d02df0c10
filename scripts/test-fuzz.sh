#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets (library files, recovery files, records of versions, settings) with clang in build-fuzz and runs each for a
# bounded time (FUZZ_SECONDS, 60 by default), all at once, starting from the
# seed corpus in fuzz/corpus/. A crash, a hang, a leak, an allocation beyond
# the limit or a broken check fails the run; the input that did it is left in
# build-fuzz/artifacts/TARGET/ and belongs, once mended, in
# tests/data/fuzz/KIND/, which the normal tests replay (test_reliability).
#   scripts/test-fuzz.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets="library recovery versions settings"

echo "== fuzz build ($build)"
start=$(date +%s)
cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cxx" ] || { echo "clang++ is missing (scripts/deps.sh test installs it)" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DSNIPWARD_FUZZ=ON -DSNIPWARD_TESTS=OFF -DSNIPWARD_BENCH=OFF >/dev/null
cmake --build "$build" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

echo "== fuzzing for $seconds s each: $targets"
pids=""
for t in $targets; do
  corpus="$build/corpus/$t"    # grows with what each run finds
  artifacts="$build/artifacts/$t"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  # The committed seeds are read, never written to.
  timeout --kill-after=10 $((seconds + 120)) \
    "$build/fuzz/fuzz_$t" "$corpus" "$src/fuzz/corpus/$t" \
      -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" >"$build/fuzz-$t.log" 2>&1 &
  pids="$pids $!"
done

failed=0
set -- $targets
for pid in $pids; do
  t=$1; shift
  if wait "$pid"; then rc=0; else rc=$?; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz-$t.log")
  found=$(ls -A "$build/artifacts/$t")
  if [ "$rc" -ne 0 ] || [ -n "$found" ]; then
    failed=1
    echo "FAIL fuzz_$t (exit $rc) after ${runs:-?} runs; its log:"
    grep -v '^#[0-9]' "$build/fuzz-$t.log" | tail -n 60
    for a in $found; do
      echo "  input: $build/artifacts/$t/$a  (replay: $build/fuzz/fuzz_$t $build/artifacts/$t/$a)"
    done
  else
    echo "PASS fuzz_$t: ${runs:-?} runs, no finding"
  fi
done
echo "== fuzzing took $(( $(date +%s) - start )) s"
exit "$failed"
