#!/usr/bin/env bash
# Shows how chmtree's time grows with the number of directory entries: containers of 100,000,
# 200,000 and 400,000 small files, each extracted RUNS times, uncompressed and compressed.
#
#   bench/many_entries.sh [BUILD_DIR]
#
#   BUILD_DIR  a build tree holding chmtree and tests/make_many (default: build-many, then build,
#              beside this script's source tree). Build them with
#                cmake -S . -B build-many -DCMAKE_BUILD_TYPE=Release
#                cmake --build build-many -j8 --target chmtree make_many
#   RUNS       timed extractions per container (environment; default 3)
#
# make_many writes each container (N files of a few dozen bytes, 1000 to a folder) into a scratch
# directory under BUILD_DIR, so that the containers and the extracted trees share one file
# system; the scratch directory is removed at exit, also on failure or interrupt. Every
# extraction goes into a fresh directory after a sync and is timed by the wall clock around it;
# its user CPU time comes from /usr/bin/time when that is installed. After every run the tree is
# checked: N files, N / 1000 folders (rounded up), and the bytes of the first and the last file.
#
# The table gives per N the median and the best wall time, the median wall time per 100,000
# entries, the median user CPU time, and the ratio of the median to the median of the row
# above (time(2N) / time(N)). Linear growth shows as seconds per 100k that stay level and
# ratios near 2; a lookup that scanned the directory would make them climb towards 4.
set -euo pipefail

die() {
  echo "many_entries: $*" >&2
  exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")

runs=${RUNS:-3}
case $runs in
  '' | *[!0-9]* | 0) die "RUNS must be a positive whole number, not '$runs'" ;;
esac
[ $# -le 1 ] || die "usage: $0 [BUILD_DIR]"
case ${1:-} in
  -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac

build=${1:-}
if [ -z "$build" ]; then
  for candidate in "$repo/build-many" "$repo/build"; do
    if [ -x "$candidate/chmtree" ] && [ -x "$candidate/tests/make_many" ]; then
      build=$candidate
      break
    fi
  done
  [ -n "$build" ] || die "no build tree with chmtree and tests/make_many under $repo/build-many or $repo/build; name one"
fi
[ -d "$build" ] || die "$build is not a directory"
build=$(realpath "$build")
chmtree=$build/chmtree
make_many=$build/tests/make_many
{ [ -x "$chmtree" ] && [ -f "$chmtree" ]; } || die "no chmtree in $build (cmake --build $build --target chmtree)"
{ [ -x "$make_many" ] && [ -f "$make_many" ]; } || die "no tests/make_many in $build (cmake --build $build --target make_many)"
[ -w "$build" ] || die "cannot write into $build"

sizes=(100000 200000 400000)
files_per_folder=1000

have_time=0
[ -x /usr/bin/time ] && have_time=1

scratch=$(mktemp -d "$build/many-entries.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command; sets elapsed_us (wall clock) and user_s (user CPU, "-" without /usr/bin/time).
# Its output goes to $scratch/last.log, shown when it fails.
elapsed_us=0
user_s=-
timed() {
  local start end status=0
  start=$(date +%s%N)
  if [ "$have_time" = 1 ]; then
    /usr/bin/time -f '%U' -o "$scratch/time.txt" "$@" >"$scratch/last.log" 2>&1 || status=$?
  else
    "$@" >"$scratch/last.log" 2>&1 || status=$?
  fi
  end=$(date +%s%N)
  if [ "$status" -ne 0 ]; then
    cat "$scratch/last.log" >&2
    die "'$*' exited with status $status"
  fi
  elapsed_us=$(((end - start) / 1000))
  if [ "$have_time" = 1 ]; then
    user_s=$(tail -1 "$scratch/time.txt")
  fi
}

seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { printf '%s\n' "$@" | sort -g | head -1; }

# The tree chmtree made from a container of $2 files: file and folder counts, first and last file.
check_tree() {
  local out=$1 n=$2 files folders want_folders last
  files=$(find "$out" -type f | wc -l)
  folders=$(find "$out" -mindepth 1 -type d | wc -l)
  want_folders=$(((n + files_per_folder - 1) / files_per_folder))
  [ "$files" -eq "$n" ] || die "$out holds $files files, expected $n"
  [ "$folders" -eq "$want_folders" ] || die "$out holds $folders folders, expected $want_folders"
  if [ "$n" -gt 0 ]; then
    last=$((n - 1))
    check_file "$out/d0000/p000000.htm" "<html><body><p>page 0 of $n</p></body></html>"
    check_file "$(printf '%s/d%04d/p%06d.htm' "$out" $((last / files_per_folder)) "$last")" \
      "<html><body><p>page $last of $n</p></body></html>"
  fi
}
check_file() {
  [ -f "$1" ] || die "$1 is missing"
  [ "$(cat "$1")" = "$2" ] || die "$1 does not hold '$2'"
}

echo "chmtree    $chmtree"
echo "make_many  $make_many"
echo "scratch    $scratch"
echo "runs       $runs per container (wall clock; user CPU from /usr/bin/time$([ "$have_time" = 1 ] || echo ', absent'))"

for variant in uncompressed compressed; do
  flag=()
  [ "$variant" = compressed ] && flag=(--compressed)
  echo
  echo "== $variant (files in $([ "$variant" = compressed ] && echo 'an LZX-compressed section, 64 KB window' || echo 'content section 0'))"
  rows=()
  previous_us=
  for n in "${sizes[@]}"; do
    container=$scratch/many-$n-$variant.chm
    timed "$make_many" "$n" "$container" "${flag[@]}"
    made_us=$elapsed_us
    walls=()
    users=()
    for i in $(seq 1 "$runs"); do
      out=$scratch/out-$n-$variant-$i
      sync
      timed "$chmtree" "$container" "$out"
      walls+=("$elapsed_us")
      users+=("$user_s")
      check_tree "$out" "$n"
      rm -rf "$out"
    done
    med_us=$(median "${walls[@]}")
    best_us=$(minimum "${walls[@]}")
    per_100k=$(awk -v us="$med_us" -v n="$n" 'BEGIN { printf "%.3f", us / 1e6 * 100000 / n }')
    user=-
    [ "$have_time" = 1 ] && user=$(awk -v s="$(median "${users[@]}")" 'BEGIN { printf "%.2f", s }')
    ratio=-
    [ -n "$previous_us" ] && ratio=$(awk -v a="$med_us" -v b="$previous_us" 'BEGIN { printf "%.2f", a / b }')
    previous_us=$med_us
    printf '  N=%d: container %s bytes (made in %s s); runs:' "$n" "$(stat -c %s "$container")" "$(seconds "$made_us")"
    for us in "${walls[@]}"; do printf ' %s' "$(seconds "$us")"; done
    printf ' s; %d files checked each run\n' "$n"
    rows+=("$(printf '%9d %10s %10s %12s %8s %11s' "$n" "$(seconds "$med_us")" "$(seconds "$best_us")" "$per_100k" "$user" "$ratio")")
    rm -f "$container"
  done
  echo
  printf '%9s %10s %10s %12s %8s %11s\n' N 'median s' 'best s' 's per 100k' 'user s' 't(2N)/t(N)'
  printf '%s\n' "${rows[@]}"
done
