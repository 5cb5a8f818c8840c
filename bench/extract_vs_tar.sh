#!/usr/bin/env bash
# Times a whole extraction by chmtree against two floors for writing the same files: GNU tar
# unpacking an uncompressed archive of the tree chmtree made, and write_floor, which holds that
# tree in memory and only creates and writes it, whole folders per thread as chmtree's writers do.
#
#   bench/extract_vs_tar.sh [-n RUNS] [-t "CPUS ..."] [-w "THREADS ..."] [-c CONTAINER]
#                           [-f WRITE_FLOOR] [-d SCRATCH_PARENT] [CHMTREE]
#
#   CHMTREE          the chmtree binary (default: build-bench/chmtree, then
#                    build/chmtree in the source tree)
#   -n RUNS          timed rounds (default 5, or $RUNS)
#   -t "CPUS ..."    processor counts to time at, such as "1 2 4 8" (default: all of them); for a
#                    count N every command runs under taskset on processors 0..N-1, and chmtree
#                    and the floor use as many threads as they are given processors
#   -w "THREADS ..." also time the floor with these thread counts, whatever the processors, such
#                    as "16" (more threads than processors)
#   -f WRITE_FLOOR   the floor program (default: bench/write_floor in the build tree holding
#                    CHMTREE); without one, and without -f and -w, only chmtree and tar are timed
#   -c CONTAINER     default $CHMTREE_BENCH_CORPUS, then ../shared/corpus/lcl.chm beside the source
#                    tree; when that default is absent the script says so and exits 0
#   -d SCRATCH_PARENT  where the scratch directory goes (default: the build tree holding CHMTREE,
#                    else $TMPDIR, else /tmp); chmtree and tar write into the same file system
#
# First chmtree extracts the container once; that tree is checked against the container's
# manifest when there is one (NAME.manifest beside NAME.chm) and archived with tar (no
# compression). Then RUNS rounds at each processor count, with a sync before each timing and
# every command writing into a fresh directory on the same file system: chmtree, tar -xf of the
# archive, the floor on the archive, and the floor with each -w thread count. Wall time comes
# from the clock around each command, peak RSS from /usr/bin/time -v; the floor also reports the
# time of its writing alone (the archive read into memory beforehand is not in it), and that is
# the time chmtree is set against. Every floor run must report the tree's numbers of files,
# directories and bytes, and the first floor run of each kind at each processor count must make
# a tree that diff -r finds equal to tar's, so that a floor that writes less cannot look fast.
# The report gives every run; per processor count the medians of the times, of the ratios
# chmtree/tar and chmtree/floor, and chmtree's peak RSS; a table of those medians; and chmtree's
# peak RSS beside the sizes of the section's Content, the decoded section and the window (from
# chm_section_sizes, built with -DCHMTREE_BENCH=ON).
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
floor_threads=
floor=
usage="usage: $0 [-n RUNS] [-t \"CPUS ...\"] [-w \"THREADS ...\"] [-c CONTAINER] [-f WRITE_FLOOR] [-d SCRATCH_PARENT] [CHMTREE]"
while getopts 'n:t:w:c:f:d:h' option; do
  case $option in
    n) runs=$OPTARG ;;
    t) cpu_counts=$OPTARG ;;
    w) floor_threads=$OPTARG ;;
    c) container=$OPTARG container_given=1 ;;
    f) floor=$OPTARG ;;
    d) scratch_parent=$OPTARG ;;
    h) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) die "$usage" ;;
  esac
done
shift $((OPTIND - 1))
[ $# -le 1 ] || die "$usage"
for count in $cpu_counts; do
  case $count in
    all) ;;
    '' | *[!0-9]* | 0) die "a processor count must be a positive whole number or 'all', not '$count'" ;;
    *) command -v taskset >/dev/null || die "taskset is missing (util-linux)" ;;
  esac
done
for count in $floor_threads; do
  case $count in
    '' | *[!0-9]* | 0) die "a floor thread count must be a positive whole number, not '$count'" ;;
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

# The floor: named, or beside chmtree in its build tree. Without -f or -w its absence only leaves
# it out, as before it existed.
if [ -z "$floor" ] && [ -n "$build" ] && [ -x "$build/bench/write_floor" ]; then
  floor=$build/bench/write_floor
fi
if [ -n "$floor" ]; then
  [ -x "$floor" ] && [ -f "$floor" ] || die "$floor is not an executable file"
  floor=$(realpath "$floor")
elif [ -n "$floor_threads" ]; then
  die "-w needs write_floor: build it with -DCHMTREE_BENCH=ON (target write_floor) or name it with -f"
fi
command -v diff >/dev/null || die "diff is missing (diffutils)"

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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
three() { awk -v x="$1" 'BEGIN { printf "%.3f", x }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs the floor on the archive into $1, with the remaining arguments before the archive; sets
# floor_us (its writing, as it reports it), floor_total_us (the whole process) and floor_used
# (the threads it wrote with), and checks the counts it reports against the tree's.
floor_us=0
floor_total_us=0
floor_used=0
floor_run() {
  local out=$1 line f_s f_files f_dirs f_bytes f_threads
  shift
  timed "${pin[@]}" "$floor" "$@" "$scratch/tree.tar" "$out"
  floor_total_us=$elapsed_us
  line=$(grep '^write_floor: ' "$scratch/last.log" | tail -1) || die "no report from '$floor': $(cat "$scratch/last.log")"
  # "write_floor: SECONDS s, FILES files, DIRS dirs, BYTES bytes, THREADS threads"
  read -r f_s f_files f_dirs f_bytes f_threads < <(printf '%s\n' "$line" |
    awk '$3 == "s," && $5 == "files," && $7 == "dirs," && $9 == "bytes," && $11 == "threads" { gsub(/,/, ""); print $2, $4, $6, $8, $10 }') ||
    die "cannot read the floor's report: $line"
  [ "$f_files" = "$files" ] && [ "$f_dirs" = "$dirs" ] && [ "$f_bytes" = "$bytes" ] ||
    die "the floor wrote $f_files files, $f_dirs directories, $f_bytes bytes; the tree has $files, $dirs, $bytes"
  floor_us=$(awk -v s="$f_s" 'BEGIN { printf "%d", s * 1e6 }')
  floor_used=$f_threads
}

# diff -r of the floor's tree $1 with tar's $2: the same files, directories and bytes.
same_tree() {
  diff -r --no-dereference "$2" "$1" >"$scratch/diff.log" 2>&1 ||
    { head -20 "$scratch/diff.log" >&2; die "the floor's tree $1 differs from tar's $2"; }
}

# The floor runs of a round: the default one, then one per -w thread count.
floor_kinds=()
if [ -n "$floor" ]; then
  read -ra floor_kinds <<<"default $floor_threads"
fi
floor_label() {
  if [ "$1" = default ]; then echo "floor"; else echo "floor -t $1"; fi
}
floor_args() {
  [ "$1" = default ] || echo "-t $1"
}

echo "chmtree    $chmtree"
echo "floor      ${floor:-(none: build write_floor with -DCHMTREE_BENCH=ON to time it)}"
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
summary=()
for count in $cpu_counts; do
  pin=()
  if [ "$count" != all ]; then
    pin=(taskset -c "0-$((count - 1))")
  fi
  chmtree_us=()
  tar_us=()
  ratios=()
  count_rss=()
  # Per floor kind, space-separated values of the runs.
  declare -A fl_us=() fl_total_us=() fl_ratios=() fl_used=()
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

    ratio=$(ratio "$c_us" "$t_us")
    chmtree_us+=("$c_us")
    tar_us+=("$t_us")
    ratios+=("$ratio")
    chmtree_rss+=("$c_rss")
    count_rss+=("$c_rss")
    printf 'run %d: chmtree %s s (peak RSS %s MiB)   tar %s s (peak RSS %s MiB)   chmtree/tar %s\n' \
      "$i" "$(seconds "$c_us")" "$(mib $((c_rss * 1024)))" "$(seconds "$t_us")" "$(mib $((t_rss * 1024)))" "$ratio"

    for kind in "${floor_kinds[@]}"; do
      out=$scratch/floor.$i.$kind
      sync
      # shellcheck disable=SC2046 # floor_args gives no word or the words "-t N"
      floor_run "$out" $(floor_args "$kind")
      checked=
      if [ "$i" -eq 1 ]; then
        same_tree "$out" "$scratch/tar.$i"
        checked="   (tree equal to tar's)"
      fi
      f_ratio=$(ratio "$c_us" "$floor_us")
      fl_us[$kind]+=" $floor_us"
      fl_total_us[$kind]+=" $floor_total_us"
      fl_ratios[$kind]+=" $f_ratio"
      fl_used[$kind]=$floor_used
      printf '       %s %s s writing (%s s whole process, %s threads)   chmtree/floor %s%s\n' \
        "$(floor_label "$kind")" "$(seconds "$floor_us")" "$(seconds "$floor_total_us")" "$floor_used" "$f_ratio" "$checked"
      rm -rf "$out"
    done
    rm -rf "$scratch/chmtree.$i" "$scratch/tar.$i"
  done
  med_c=$(median "${chmtree_us[@]}")
  med_t=$(median "${tar_us[@]}")
  med_ratio=$(median "${ratios[@]}")
  med_rss=$(median "${count_rss[@]}")
  max_rss=$(printf '%s\n' "${count_rss[@]}" | sort -n | tail -1)
  echo "median chmtree     $(seconds "$med_c") s   ($count processors)"
  echo "median tar -xf     $(seconds "$med_t") s"
  echo "median chmtree/tar $med_ratio"
  row=$(printf '%10s %9s %9s %9s' "$count" "$(seconds "$med_c")" "$(seconds "$med_t")" "$(three "$med_ratio")")
  for kind in "${floor_kinds[@]}"; do
    # shellcheck disable=SC2086 # the values are words on purpose
    med_f=$(median ${fl_us[$kind]})
    # shellcheck disable=SC2086
    med_f_total=$(median ${fl_total_us[$kind]})
    # shellcheck disable=SC2086
    med_f_ratio=$(three "$(median ${fl_ratios[$kind]})")
    label=$(floor_label "$kind")
    printf 'median %-11s %s s writing, %s s whole process (%s threads)\n' \
      "$label" "$(seconds "$med_f")" "$(seconds "$med_f_total")" "${fl_used[$kind]}"
    printf 'median chmtree/%s %s\n' "$label" "$med_f_ratio"
    row+=$(printf ' %9s %9s %4s %9s' "$(seconds "$med_f")" "$(seconds "$med_f_total")" "${fl_used[$kind]}" "$med_f_ratio")
  done
  echo "chmtree peak RSS   median $(mib "$(awk -v k="$med_rss" 'BEGIN { print k * 1024 }')") MiB, max $(mib $((max_rss * 1024))) MiB ($count processors)"
  row+=$(printf ' %8s' "$(mib "$(awk -v k="$med_rss" 'BEGIN { print k * 1024 }')")")
  summary+=("$row")
  unset fl_us fl_total_us fl_ratios fl_used
  echo
done

if [ ${#floor_kinds[@]} -gt 0 ]; then
  echo "medians of $runs interleaved rounds (s; floor: its writing, then its whole process, and its threads):"
else
  echo "medians of $runs interleaved rounds (s):"
fi
header=$(printf '%10s %9s %9s %9s' processors chmtree tar c/tar)
for kind in "${floor_kinds[@]}"; do
  if [ "$kind" = default ]; then
    header+=$(printf ' %9s %9s %4s %9s' floor process thr c/floor)
  else
    header+=$(printf ' %9s %9s %4s %9s' "fl-t$kind" process thr "c/fl-t$kind")
  fi
done
header+=$(printf ' %8s' 'RSS MiB')
printf '%s\n' "$header" "${summary[@]}"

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
