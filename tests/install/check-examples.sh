#!/bin/sh
# Checks the examples list and cat, built somewhere against an installed libchmtree, on a
# container that the installed chmtree command has unpacked: list shows every file of the tree as
# readable, and cat gives each file's bytes, by its name and, with -i, by its name in upper case.
#
#   check-examples.sh DIR SAMPLE TREE HOW
#
# DIR holds the programs list and cat; SAMPLE is the container; TREE is what chmtree unpacked from
# it; HOW says how the programs were built, for the messages. Prints one line, "examples: OK ..."
# or "examples: FAIL ..."; exits non-zero on failure. Writes only in a temporary directory.

set -u

if [ $# -ne 4 ]; then
  echo "usage: $0 DIR SAMPLE TREE HOW" >&2
  exit 2
fi
dir=$1 sample=$2 tree=$3 how=$4

fail() {
  echo "examples: FAIL: $*"
  exit 1
}

[ -x "$dir/list" ] && [ -x "$dir/cat" ] || fail "no programs list and cat in $dir (built $how)"
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

"$dir/list" "$sample" >"$tmp/list.out" 2>"$tmp/list.err" || {
  cat "$tmp/list.err"
  fail "list built $how fails on $sample"
}
(cd "$tree" && find . -type f | sed 's|^\.||' | LC_ALL=C sort) >"$tmp/files"
[ -s "$tmp/files" ] || fail "$tree holds no file"

while read -r name; do
  grep -q "^ *[0-9]*  [-a-z]*  ok  $name\$" "$tmp/list.out" || fail "list built $how does not show $name as readable"
  "$dir/cat" "$sample" "$name" >"$tmp/exact" 2>"$tmp/cat.err" || { cat "$tmp/cat.err"; fail "cat built $how fails on $name"; }
  cmp -s "$tmp/exact" "$tree$name" || fail "cat built $how does not give $name as unpacked"
  upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
  "$dir/cat" -i "$sample" "$upper" >"$tmp/any" 2>"$tmp/cat.err" || { cat "$tmp/cat.err"; fail "cat -i built $how fails on $upper"; }
  cmp -s "$tmp/any" "$tree$name" || fail "cat -i built $how does not give $upper as $name unpacked"
done <"$tmp/files"

echo "examples: OK built $how, they read all $(wc -l <"$tmp/files") files of $sample as chmtree unpacked them"
