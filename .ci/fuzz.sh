#!/usr/bin/env bash
# Bounded fuzz runs: builds fuzz_container, fuzz_lzx, fuzz_extract, fuzz_api, fuzz_sitemap and
# fuzz_resolve with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz
# and runs each for SECONDS (default 60) on a copy of its seed corpus, so that the repository's
# corpus stays as it is.
#
#   .ci/fuzz.sh [SECONDS]
#
# Exits non-zero on any finding: a crash, a sanitizer report, a leak, a broken contract, an input
# that runs longer than 10 s or needs more than 2 GB. The input is then kept in
# build-fuzz/fuzz-run/TARGET/findings/ and the log tail is printed; it belongs, under a name that
# says what it holds, in tests/fuzz_regressions/ (see fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build-fuzz

# The fuzz targets need clang; a tree configured with another compiler is configured afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
CXX=clang++ cmake -S . -B "$build" -DCHMTREE_FUZZ=ON -DCHMTREE_TESTS=OFF -DCHMTREE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_container fuzz_lzx fuzz_extract fuzz_api fuzz_sitemap fuzz_resolve

status=0
for target in container lzx extract api sitemap resolve; do
  run=$build/fuzz-run/$target
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/findings"
  # The extraction takes containers, as fuzz_container does.
  seeds=$target
  { [ $target = extract ] || [ $target = api ]; } && seeds=container
  cp fuzz/corpus_$seeds/* "$run/corpus/"
  log=$run/fuzz.log
  echo "fuzz: $target for ${seconds}s"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$run/findings/" "$run/corpus" >"$log" 2>&1 &&
    [ -z "$(ls -A "$run/findings")" ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: no findings (${runs:-?} inputs run)"
  else
    status=1
    echo "fuzz: $target: FINDING (log: $log)"
    tail -n 60 "$log"
    ls -l "$run/findings"
  fi
done
exit $status
