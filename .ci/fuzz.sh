#!/usr/bin/env bash
# Bounded fuzz runs: builds fuzz_container, fuzz_lzx, fuzz_extract, fuzz_api, fuzz_sitemap and
# fuzz_resolve with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz
# and runs each for SECONDS (default 60) on a copy of its seed corpus, so that the repository's
# corpus stays as it is.
#
#   .ci/fuzz.sh [--coverage] [SECONDS]
#
# The build takes FUZZ_JOBS jobs (default: the processors); FUZZ_PARALLEL targets (default 1) run
# at a time, each on one processor for its SECONDS, each with a log of its own; the results are
# printed in the targets' order.
# Exits non-zero on any finding: a crash, a sanitizer report, a leak, a broken contract, an input
# that runs longer than 10 s or needs more than 2 GB. The input is then kept in
# build-fuzz/fuzz-run/TARGET/findings/ and the log tail is printed; it belongs, under a name that
# says what it holds, in tests/fuzz_regressions/ (see fuzz/README.md).
#
# With --coverage the targets are built in build-fuzz-cov with clang's source-based coverage as
# well, the same runs are made (each target over its seeds, then fuzzing to SECONDS), and the
# lines of the library's and the driver's sources that all six runs together reached are printed
# per file (llvm-profdata and llvm-cov, with the suffix -14 where only that one is installed).
set -euo pipefail
cd "$(dirname "$0")/.."

coverage=0
if [ "${1:-}" = --coverage ]; then
  coverage=1
  shift
fi
seconds=${1:-60}
build=build-fuzz
flags=()
if [ $coverage = 1 ]; then
  build=build-fuzz-cov
  flags=(-DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping"
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate")
fi

# The fuzz targets need clang; a tree configured with another compiler is configured afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
CXX=clang++ cmake -S . -B "$build" -DCHMTREE_FUZZ=ON -DCHMTREE_TESTS=OFF -DCHMTREE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" --target fuzz_container fuzz_lzx fuzz_extract fuzz_api fuzz_sitemap \
  fuzz_resolve

targets=(container lzx extract api sitemap resolve)
# One target's run, in build-fuzz/fuzz-run/TARGET; what it found goes to result there.
fuzz_target() {
  local target=$1
  local run=$build/fuzz-run/$target
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/findings"
  # The extraction and the interface take containers, as fuzz_container does; the extraction
  # takes its own besides.
  local seeds
  case $target in
    extract) seeds=(container extract) ;;
    api) seeds=(container) ;;
    *) seeds=($target) ;;
  esac
  for seed in "${seeds[@]}"; do cp fuzz/corpus_$seed/* "$run/corpus/"; done
  local log=$run/fuzz.log
  local start=$SECONDS
  # (Run in the background, it would have SIGINT and SIGQUIT ignored; it gets them back.)
  if LLVM_PROFILE_FILE="$run/fuzz.profraw" env --default-signal=INT,QUIT "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$run/findings/" "$run/corpus" >"$log" 2>&1 &&
    [ -z "$(ls -A "$run/findings")" ]; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: no findings (${runs:-?} inputs run in $((SECONDS - start)) s)" >"$run/result"
  else
    {
      echo "fuzz: $target: FINDING (log: $log)"
      tail -n 60 "$log"
      ls -l "$run/findings"
    } >"$run/result"
    return 1
  fi
}

parallel=${FUZZ_PARALLEL:-1}
((parallel >= 1)) || parallel=1
status=0
running=0
for target in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  echo "fuzz: $target for ${seconds}s"
  fuzz_target "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
for target in "${targets[@]}"; do
  cat "$build/fuzz-run/$target/result" 2>/dev/null || { echo "fuzz: $target: no result"; status=1; }
done

if [ $coverage = 1 ]; then
  tool() { if command -v "$1" >/dev/null; then echo "$1"; else echo "$1-14"; fi; }
  profdata=$(tool llvm-profdata)
  cov=$(tool llvm-cov)
  "$profdata" merge -sparse "$build"/fuzz-run/*/fuzz.profraw -o "$build/fuzz-run/all.profdata"
  objects=()
  for target in "${targets[@]}"; do objects+=(-object "$build/fuzz/fuzz_$target"); done
  "$cov" report "${objects[@]:1}" -instr-profile="$build/fuzz-run/all.profdata" "$PWD/src"
fi
exit $status
