#!/usr/bin/env bash
# Extracts every container of a corpus under every address-space limit from FIRST to LAST MiB
# (`ulimit -v`), on one processor and on all, and compares the two runs: the tree (paths, types,
# sizes, contents), the standard error and the exit status. Prints one line per container and
# limit that differ, and a summary; exits non-zero when any differ. Not under a sanitizer or an
# emulator, whose own memory the limit counts.
#
#   tests/tools/memory_sweep.sh CHMTREE [CORPUS_DIR] [FIRST] [LAST]
set -uo pipefail
bin=$(realpath "$1")
corpus=${2:-$(dirname "$0")/../../../shared/corpus}
first=${3:-6}
last=${4:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A tree as sorted lines: "d PATH" for a folder, "f HASH PATH" for a file, "o PATH" for anything else.
listing() {
  [ -d "$1" ] || return 0
  (cd "$1" && {
    find . -mindepth 1 -type d | sed 's/^/d /'
    find . -type f -print0 | xargs -0 -r sha256sum | sed 's/^/f /'
    find . -mindepth 1 ! -type d ! -type f | sed 's/^/o /'
  } | LC_ALL=C sort)
}

pairs=0
differ=0
for container in "$corpus"/*.chm; do
  name=$(basename "$container" .chm)
  for limit in $(seq "$first" "$last"); do
    for mode in one all; do
      rm -rf "$work/$mode"
      if [ $mode = one ]; then pin=(taskset -c 0); else pin=(); fi
      (exec 2>"$work/$mode.err"; ulimit -v $((limit * 1024)); exec "${pin[@]}" "$bin" "$container" "$work/$mode")
      echo $? >"$work/$mode.rc"
    done
    pairs=$((pairs + 1))
    if ! cmp -s "$work/one.rc" "$work/all.rc" || ! cmp -s "$work/one.err" "$work/all.err" ||
       [ "$(listing "$work/one")" != "$(listing "$work/all")" ]; then
      differ=$((differ + 1))
      echo "$name -v $limit MiB: one processor exit $(cat "$work/one.rc"), $(find "$work/one" 2>/dev/null | wc -l) paths," \
           "$(head -c 60 "$work/one.err" | tr '\n' '|'); all: exit $(cat "$work/all.rc"), $(find "$work/all" 2>/dev/null | wc -l) paths," \
           "$(head -c 60 "$work/all.err" | tr '\n' '|')"
    fi
  done
done
echo "$differ of $pairs container and limit pairs end differently on one processor and on all"
[ "$differ" -eq 0 ]
