#!/bin/sh
# The manual page of the library describes the whole public header: every function that the header
# declares is named in the page's NAME section (which whatis and apropos read) and has its
# prototype in the SYNOPSIS, and every record and enumeration type of the header is there too.
#
#   check-manual.sh CC HEADER PAGE
#
# CC is the C compiler that reads the header. Prints every fault, then one "manual: OK ..." or
# "manual: FAIL ..." line; exits non-zero on any fault.

set -u

if [ $# -ne 3 ]; then
  echo "usage: $0 CC HEADER PAGE" >&2
  exit 2
fi
cc=$1 header=$2 page=$3

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

if ! "$cc" -E -P -x c "$header" >"$tmp/header.i" 2>"$tmp/cc.err"; then
  cat "$tmp/cc.err"
  echo "manual: FAIL: $cc cannot read $header"
  exit 1
fi
# The functions as in check-exports.sh; the types from their typedefs.
tr '\n' ' ' <"$tmp/header.i" |
  grep -oE '(^|[^A-Za-z0-9_])chmtree_[A-Za-z0-9_]+[[:space:]]*[(]' |
  sed -e 's/^[^c]*//' -e 's/[[:space:]]*[(]$//' | LC_ALL=C sort -u >"$tmp/functions"
tr '\n' ' ' <"$tmp/header.i" | grep -oE '}[[:space:]]*chmtree_[a-z_]+[[:space:]]*;' |
  sed -e 's/^}[[:space:]]*//' -e 's/[[:space:]]*;$//' | LC_ALL=C sort -u >"$tmp/types"
[ -s "$tmp/functions" ] && [ -s "$tmp/types" ] || { echo "manual: FAIL: found no functions or types in $header"; exit 1; }

# NAME: the lines after ".SH NAME" up to the next request; SYNOPSIS: up to the next ".SH".
sed -n '/^\.SH NAME$/,/^\.SH /p' "$page" | sed '1d;$d' | tr ',' '\n' | sed 's/\\-.*//; s/[[:space:]]//g' |
  grep -v '^$' | LC_ALL=C sort -u >"$tmp/named"
sed -n '/^\.SH SYNOPSIS$/,/^\.SH /p' "$page" | sed 's/\\f[BIRP]//g' >"$tmp/synopsis"

faults=0
while read -r function; do
  grep -qx "$function" "$tmp/named" || { echo "manual: $page does not name $function in its NAME section"; faults=$((faults + 1)); }
  grep -q "[^A-Za-z0-9_]$function(" "$tmp/synopsis" ||
    { echo "manual: $page has no prototype of $function in its SYNOPSIS"; faults=$((faults + 1)); }
done <"$tmp/functions"
while read -r function; do
  grep -qx "$function" "$tmp/functions" ||
    { echo "manual: $page names $function, which $header does not declare"; faults=$((faults + 1)); }
done <"$tmp/named"
while read -r type; do
  grep -q "} $type;\|(\*$type)\|chmtree_[a-z_]* $type;" "$tmp/synopsis" ||
    { echo "manual: $page does not show the type $type in its SYNOPSIS"; faults=$((faults + 1)); }
done <"$tmp/types"

if [ "$faults" -ne 0 ]; then
  echo "manual: FAIL ($faults faults)"
  exit 1
fi
echo "manual: OK $page names and shows the $(wc -l <"$tmp/functions") functions and $(wc -l <"$tmp/types") types of $header"
