#!/bin/sh
# What the libraries give a program: the shared library exports exactly the functions that the
# public header declares, under the soname its packages carry, and the Debian symbols file lists
# exactly those; the static library defines every one of them too.
#
#   check-exports.sh NM READELF CC SHARED STATIC HEADER SYMBOLS SONAME
#
# NM and READELF are the build's binutils (a cross build's own), CC the C compiler that reads the
# header. Every defined dynamic symbol of SHARED must be a function of HEADER: the toolchain used
# here adds none of its own (no _init, _edata, ...), and the version script makes the C++
# library's template instantiations local, so no exception is allowed. Prints every fault found,
# then one "exports: OK ..." or "exports: FAIL ..." line; exits non-zero on any fault.

set -u

if [ $# -ne 8 ]; then
  echo "usage: $0 NM READELF CC SHARED STATIC HEADER SYMBOLS SONAME" >&2
  exit 2
fi
nm=$1 readelf=$2 cc=$3 shared=$4 static=$5 header=$6 symbols=$7 soname=$8

faults=0
fault() {
  echo "exports: $*"
  faults=$((faults + 1))
}

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# ---- the header's functions --------------------------------------------------------------------

# Read as the compiler reads it, so that comments and macros are gone: every identifier chmtree_...
# followed by "(" is then a function's declaration (the header defines and calls none). The
# typedefs of function pointers read "(*chmtree_name)(" and do not count; neither do the fields.
if ! "$cc" -E -P -x c "$header" >"$tmp/header.i" 2>"$tmp/cc.err"; then
  cat "$tmp/cc.err"
  echo "exports: FAIL: $cc cannot read $header"
  exit 1
fi
tr '\n' ' ' <"$tmp/header.i" |
  grep -oE '(^|[^A-Za-z0-9_])chmtree_[A-Za-z0-9_]+[[:space:]]*[(]' |
  sed -e 's/^[^c]*//' -e 's/[[:space:]]*[(]$//' | LC_ALL=C sort -u >"$tmp/declared"
declared=$(wc -l <"$tmp/declared")
[ "$declared" -gt 0 ] || { echo "exports: FAIL: found no function declared in $header"; exit 1; }

# ---- the shared library ------------------------------------------------------------------------

# "VALUE TYPE NAME" per defined symbol of the dynamic table; a versioned name would carry @VERSION.
if ! "$nm" -D --defined-only "$shared" >"$tmp/nm.out" 2>"$tmp/nm.err"; then
  cat "$tmp/nm.err"
  echo "exports: FAIL: $nm cannot read $shared"
  exit 1
fi
awk 'NF >= 2 { print $NF, $(NF - 1) }' "$tmp/nm.out" | LC_ALL=C sort -u >"$tmp/exported.typed"
cut -d' ' -f1 "$tmp/exported.typed" | LC_ALL=C sort -u >"$tmp/exported"

while read -r name type; do
  case $name in
    chmtree_*) ;;
    *) fault "$shared exports $name ($type), which is not one of the library's functions"; continue ;;
  esac
  grep -qx "$name" "$tmp/declared" || fault "$shared exports $name ($type), which $header does not declare"
  [ "$type" = T ] || fault "$shared exports $name as a symbol of type $type, not as a function (T)"
done <"$tmp/exported.typed"

while read -r name; do
  grep -qx "$name" "$tmp/exported" || fault "$shared does not export $name, which $header declares"
done <"$tmp/declared"

if ! "$readelf" -d "$shared" >"$tmp/dynamic" 2>"$tmp/readelf.err"; then
  cat "$tmp/readelf.err"
  fault "$readelf cannot read the dynamic section of $shared"
fi
found=$(sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p' "$tmp/dynamic")
[ "$found" = "$soname" ] || fault "the soname of $shared is '${found:-none}', not $soname"

# ---- the Debian symbols file -------------------------------------------------------------------

# "SONAME PACKAGE #MINVER#", an optional "* Field: value" line, then " NAME@Base VERSION" lines.
first=$(head -n 1 "$symbols")
case $first in
  "$soname "*" #MINVER#") ;;
  *) fault "the first line of $symbols is '$first', not '$soname PACKAGE #MINVER#'" ;;
esac
tail -n +2 "$symbols" | grep -v '^\* ' >"$tmp/symbols.lines"
if grep -vqE '^ chmtree_[A-Za-z0-9_]+@Base [0-9]+\.[0-9]+\.[0-9]+$' "$tmp/symbols.lines"; then
  grep -vE '^ chmtree_[A-Za-z0-9_]+@Base [0-9]+\.[0-9]+\.[0-9]+$' "$tmp/symbols.lines" |
    while read -r line; do fault "$symbols has a line that is not ' NAME@Base X.Y.Z': '$line'"; done
  faults=$((faults + 1))
fi
sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$tmp/symbols.lines" | LC_ALL=C sort >"$tmp/listed"
LC_ALL=C sort -u "$tmp/listed" | cmp -s - "$tmp/listed" || fault "$symbols lists a symbol twice"
LC_ALL=C comm -23 "$tmp/exported" "$tmp/listed" | while read -r name; do
  echo "exports: $symbols does not list $name, which $shared exports (add it with the version that brings it)"
done
LC_ALL=C comm -13 "$tmp/exported" "$tmp/listed" | while read -r name; do
  echo "exports: $symbols lists $name, which $shared does not export"
done
LC_ALL=C comm -3 "$tmp/exported" "$tmp/listed" | grep -q . && faults=$((faults + 1))

# ---- the static library ------------------------------------------------------------------------

if ! "$nm" -g --defined-only "$static" >"$tmp/nm.static" 2>"$tmp/nm.err"; then
  cat "$tmp/nm.err"
  fault "$nm cannot read $static"
fi
awk 'NF >= 3 && $2 == "T" { print $3 }' "$tmp/nm.static" | LC_ALL=C sort -u >"$tmp/static.defined"
while read -r name; do
  grep -qx "$name" "$tmp/static.defined" || fault "$static does not define $name, which $header declares"
done <"$tmp/declared"

if [ "$faults" -ne 0 ]; then
  echo "exports: FAIL ($faults faults)"
  exit 1
fi
echo "exports: $shared ($soname) exports the $declared functions of $header and nothing else:"
sed 's/^/  /' "$tmp/exported"
echo "exports: OK (the symbols file lists the same; $static defines them all)"
exit 0
