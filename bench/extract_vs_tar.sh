#!/usr/bin/env bash
# Times a whole extraction by chmtree against the floor for writing the same files: GNU tar
# unpacking an uncompressed archive of the tree chmtree made.
#
#   bench/extract_vs_tar.sh [-n RUNS] [-t "CPUS ..."] [-c CONTAINER] [-d SCRATCH_PARENT] [CHMTREE]
#
#   CHMTREE          the chmtree binary (default: build-bench/chmtree, then
#                    build/chmtree in the source tree)
#   -n RUNS          timed pairs (default 5, or $RUNS)
#   -t "CPUS ..."    processor counts to time at, such as "1 2 4 8" (default: all of them); for a
#                    count N both commands run under taskset on processors 0..N-1, and chmtree
#                    uses as many threads as it is given processors
#   -c CONTAINER     default $CHMTREE_BENCH_CORPUS, then ../shared/corpus/lcl.chm beside the source
#                    tree; when that default is absent the script says so and exits 0
#   -d SCRATCH_PARENT  where the scratch directory goes (default: the build tree holding CHMTREE,
#                    else $TMPDIR, else /tmp); chmtree and tar write into the same file system
#
# First chmtree extracts the container once; that tree is checked against the container's
# manifest when there is one (NAME.manifest beside NAME.chm) and archived with tar (no
# compression). Then RUNS times, alternating, with a sync before each timing: chmtree into a fresh
# directory, and tar -xf of the archive into a fresh directory. Wall time comes from the clock
# around each command, peak RSS from /usr/bin/time -v. The report gives every run, the medians of
# both times and of their ratio, and chmtree's peak RSS beside the sizes of the section's Content,
# the decoded section and the window (from chm_section_sizes, built with -DCHMTREE_BENCH=ON).
# The scratch directory is removed at exit, also on failure or interrupt.
set -euo pipefail

die() {
  echo "extract_vs_tar: $*" >&2
  exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")

runs=${RUNS:-5}
container=${CHMTREE_BENCH_CORPUS:-}
container_given=0
[ -n "$container" ] && container_given=1
scratch_parent=
cpu_counts=all
while getopts 'n:t:c:d:h' option; do
  case $option in
    n) runs=$OPTARG ;;
    t) cpu_counts=$OPTARG ;;
    c) container=$OPTARG container_given=1 ;;
    d) scratch_parent=$OPTARG ;;
    h) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) die "usage: $0 [-n RUNS] [-t \"CPUS ...\"] [-c CONTAINER] [-d SCRATCH_PARENT] [CHMTREE]" ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || die "usage: $0 [-n RUNS] [-t \"CPUS ...\"] [-c CONTAINER] [-d SCRATCH_PARENT] [CHMTREE]"
for count in $cpu_counts; do
  case $count in
    all) ;;
    '' | *[!0-9]* | 0) die "a processor count must be a positive whole number or 'all', not '$count'" ;;
    *) command -v taskset >/dev/null || die "taskset is missing (util-linux)" ;;
  esac
done
case $runs in
  '' | *[!0-9]* | 0) die "RUNS must be a positive whole number, not '$runs'" ;;
esac

chmtree=${1:-}
if [ -z "$chmtree" ]; then
  for candidate in "$repo/build-bench/chmtree" "$repo/build/chmtree"; do
    if [ -x "$candidate" ]; then
      chmtree=$candidate
      break
    fi
  done
  [ -n "$chmtree" ] || die "no built chmtree under $repo/build-bench or $repo/build; name it as the argument"
fi
[ -x "$chmtree" ] && [ -f "$chmtree" ] || die "$chmtree is not an executable file"
chmtree=$(realpath "$chmtree")

if [ -z "$container" ]; then
  container=$repo/../shared/corpus/lcl.chm
fi
if [ ! -f "$container" ]; then
  if [ "$container_given" = 1 ]; then
    die "no container at $container"
  fi
  echo "extract_vs_tar: corpus $container is absent; nothing to measure (name one with -c)."
  exit 0
fi
container=$(realpath "$container")
manifest=${container%.chm}.manifest

[ -x /usr/bin/time ] || die "/usr/bin/time is missing: apt-get install time"
command -v tar >/dev/null || die "tar is missing"

# The build tree that holds chmtree: the nearest parent with a CMakeCache.txt.
build=
dir=$(dirname "$chmtree")
while [ "$dir" != / ]; do
  if [ -f "$dir/CMakeCache.txt" ]; then
    build=$dir
    break
  fi
  dir=$(dirname "$dir")
done

if [ -z "$scratch_parent" ]; then
  if [ -n "$build" ] && [ -w "$build" ]; then
    scratch_parent=$build
  else
    scratch_parent=${TMPDIR:-/tmp}
  fi
fi
[ -d "$scratch_parent" ] && [ -w "$scratch_parent" ] || die "cannot write into $scratch_parent"
scratch=$(mktemp -d "$scratch_parent/extract-vs-tar.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command under /usr/bin/time -v; sets elapsed_us (wall clock) and rss_kb (peak RSS).
# The command's output goes to $scratch/last.log, shown when it fails.
elapsed_us=0
rss_kb=0
timed() {
  local start end status=0
  start=$(date +%s%N)
  /usr/bin/time -v -o "$scratch/time.txt" "$@" >"$scratch/last.log" 2>&1 || status=$?
  end=$(date +%s%N)
  if [ "$status" -ne 0 ]; then
    cat "$scratch/last.log" >&2
    die "'$*' exited with status $status"
  fi
  elapsed_us=$(((end - start) / 1000))
  rss_kb=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt")
}

seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "chmtree    $chmtree"
echo "container  $container"
echo "scratch    $scratch"
echo "runs       $runs"

# The reference tree, checked, and its archive.
timed "$chmtree" "$container" "$scratch/reference"
echo "first extraction: $(seconds "$elapsed_us") s"
files=$(find "$scratch/reference" -type f | wc -l)
dirs=$(find "$scratch/reference" -mindepth 1 -type d | wc -l)
bytes=$(find "$scratch/reference" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
echo "tree: $files files, $dirs directories, $bytes bytes ($(mib "$bytes") MiB)"
if [ -f "$manifest" ]; then
  want_files=$(awk '$1 != "dir"' "$manifest" | wc -l)
  want_bytes=$(awk '$1 != "dir" { s += $2 } END { print s + 0 }' "$manifest")
  [ "$files" = "$want_files" ] && [ "$bytes" = "$want_bytes" ] ||
    die "the tree does not match $manifest: $files files / $bytes bytes, expected $want_files / $want_bytes"
  # "SHA256  SIZE  PATH" -> "SHA256  PATH" for sha256sum -c.
  awk '$1 != "dir" { hash = $1; sub(/^[^ ]+  [^ ]+  /, ""); print hash "  " $0 }' "$manifest" >"$scratch/sums"
  (cd "$scratch/reference" && sha256sum --quiet --strict -c "$scratch/sums") >"$scratch/sums.log" 2>&1 ||
    { head -20 "$scratch/sums.log" >&2; die "the tree's contents differ from $manifest"; }
  echo "tree matches $(basename "$manifest") (sizes and SHA-256 of all $files files)"
else
  echo "no manifest beside the container: the tree is not checked"
fi
tar -cf "$scratch/tree.tar" -C "$scratch/reference" .
rm -rf "$scratch/reference"
echo "archive: $(stat -c %s "$scratch/tree.tar") bytes (uncompressed tar)"
echo

chmtree_rss=()
for count in $cpu_counts; do
  pin=()
  if [ "$count" != all ]; then
    pin=(taskset -c "0-$((count - 1))")
  fi
  chmtree_us=()
  tar_us=()
  ratios=()
  echo "processors: $count"
  for i in $(seq 1 "$runs"); do
    sync
    timed "${pin[@]}" "$chmtree" "$container" "$scratch/chmtree.$i"
    c_us=$elapsed_us
    c_rss=$rss_kb

    mkdir "$scratch/tar.$i"
    sync
    timed "${pin[@]}" tar -xf "$scratch/tree.tar" -C "$scratch/tar.$i"
    t_us=$elapsed_us
    t_rss=$rss_kb

    ratio=$(awk -v c="$c_us" -v t="$t_us" 'BEGIN { printf "%.3f", c / t }')
    chmtree_us+=("$c_us")
    tar_us+=("$t_us")
    ratios+=("$ratio")
    chmtree_rss+=("$c_rss")
    printf 'run %d: chmtree %s s (peak RSS %s MiB)   tar %s s (peak RSS %s MiB)   chmtree/tar %s\n' \
      "$i" "$(seconds "$c_us")" "$(mib $((c_rss * 1024)))" "$(seconds "$t_us")" "$(mib $((t_rss * 1024)))" "$ratio"
    rm -rf "$scratch/chmtree.$i" "$scratch/tar.$i"
  done
  echo "median chmtree     $(seconds "$(median "${chmtree_us[@]}")") s   ($count processors)"
  echo "median tar -xf     $(seconds "$(median "${tar_us[@]}")") s"
  echo "median chmtree/tar $(median "${ratios[@]}")"
  echo
done

rss_median_kb=$(median "${chmtree_rss[@]}")
rss_max_kb=$(printf '%s\n' "${chmtree_rss[@]}" | sort -n | tail -1)
echo
echo "chmtree peak RSS   median $(mib "$(awk -v k="$rss_median_kb" 'BEGIN { print k * 1024 }')") MiB, max $(mib $((rss_max_kb * 1024))) MiB"
sizes=
if [ -n "$build" ] && [ -x "$build/bench/chm_section_sizes" ]; then
  sizes=$("$build/bench/chm_section_sizes" "$container") || sizes=
fi
if [ -n "$sizes" ]; then
  value() { printf '%s\n' "$sizes" | awk -F= -v k="$1" '$1 == k { print $2 }'; }
  content=$(value content_bytes)
  decoded=$(value decoded_bytes)
  window=$(value window_bytes)
  echo "  Content          $content bytes ($(mib "$content") MiB)"
  echo "  decoded section  $decoded bytes ($(mib "$decoded") MiB)"
  echo "  window           $window bytes ($(mib "$window") MiB), one for each decoding thread"
  threads=$(nproc)
  [ "$threads" -gt 10 ] && threads=10
  echo "  sum              $(mib $((content + decoded + window))) MiB with one window," \
    "$(mib $((content + decoded + threads * window))) MiB with $threads"
else
  echo "  (section sizes unavailable: build chm_section_sizes with -DCHMTREE_BENCH=ON in the tree holding chmtree)"
fi
