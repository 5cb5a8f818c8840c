#!/bin/sh
# Installs a build into a scratch prefix and checks what lands there: the program, which runs
# and unpacks the sample container, and the manual page.
#
#   check-install.sh CMAKE BUILD CONFIG ROOT BIN MAN VERSION SAMPLE [EMULATOR]
#
# ROOT is emptied first and is the only place written to; it is removed again when every check
# passes. BIN and MAN are paths below the prefix. Exit status: 0 passed, 1 failed, 77 the
# install checks passed but SAMPLE is absent, so nothing was unpacked. A cross build names the
# EMULATOR (qemu-user) that runs the installed program.

set -u

if [ $# -ne 8 ] && [ $# -ne 9 ]; then
  echo "usage: $0 CMAKE BUILD CONFIG ROOT BIN MAN VERSION SAMPLE [EMULATOR]" >&2
  exit 1
fi
cmake=$1 build=$2 config=$3 root=$4 bin_rel=$5 man_rel=$6 version=$7 sample=$8 emulator=${9:-}

fail() {
  echo "install test: FAIL: $*" >&2
  echo "install test: what was made is kept in $root" >&2
  exit 1
}
note() { echo "install test: $*"; }
# The installed program with argv[0] its path, as a shell would start it.
run_bin() {
  if [ -n "$emulator" ]; then
    "$emulator" -0 "$bin" "$bin" "$@"
  else
    "$bin" "$@"
  fi
}

case $root in
  /*) ;;
  *) fail "ROOT must be an absolute path, got '$root'" ;;
esac
rm -rf "$root" || fail "cannot clear $root"
mkdir -p "$root" || fail "cannot create $root"
prefix=$root/prefix
bin=$prefix/$bin_rel
man=$prefix/$man_rel

# ---- install -----------------------------------------------------------------------------------

# A DESTDIR from the environment would put the files somewhere else than the prefix.
unset DESTDIR
set -- --install "$build" --prefix "$prefix"
if [ -n "$config" ]; then
  set -- "$@" --config "$config"
fi
if ! "$cmake" "$@" >"$root/install.log" 2>&1; then
  cat "$root/install.log" >&2
  fail "$cmake $* failed"
fi
note "installed into $prefix:"
(cd "$prefix" && find . -type f | sort | sed 's/^/  /')

# ---- the program -------------------------------------------------------------------------------

[ -f "$bin" ] || fail "$bin_rel is not installed"
[ -x "$bin" ] || fail "$bin_rel is not executable"

# No arguments: the usage line on standard error, nothing on standard output, status 255.
(cd "$root" && run_bin >"$root/usage.out" 2>"$root/usage.err")
status=$?
[ "$status" -eq 255 ] || fail "with no arguments the status is $status, not 255"
[ ! -s "$root/usage.out" ] || fail "with no arguments something was written to standard output"
expected="Usage: $bin chmfile outdir"
[ "$(cat "$root/usage.err")" = "$expected" ] ||
  fail "with no arguments the message is '$(cat "$root/usage.err")', not '$expected'"

# ---- the manual page ---------------------------------------------------------------------------

[ -f "$man" ] || fail "$man_rel is not installed"
case $man in
  *.gz)
    gzip -t "$man" 2>/dev/null || fail "$man_rel is not a valid gzip file"
    gzip -dc "$man" >"$root/page.1" ;;
  *)
    cp "$man" "$root/page.1" ;;
esac
grep -q "^\.TH CHMTREE 1 .*\"chmtree $version\"" "$root/page.1" ||
  fail "$man_rel has no .TH line naming chmtree $version"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS EXAMPLES; do
  grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}\$" "$root/page.1" || fail "$man_rel has no $section section"
done
if command -v groff >/dev/null 2>&1; then
  groff -ww -man -Tutf8 "$root/page.1" >/dev/null 2>"$root/groff.err" ||
    fail "groff cannot format $man_rel"
  [ ! -s "$root/groff.err" ] || { cat "$root/groff.err" >&2; fail "groff warns about $man_rel"; }
fi
note "program and manual page in place"

# ---- unpacking the sample ----------------------------------------------------------------------

if [ ! -f "$sample" ]; then
  note "SKIP: no sample container at $sample, so nothing was unpacked"
  rm -rf "$root"
  exit 77
fi

(cd "$root" && run_bin "$sample" out >"$root/run.out" 2>"$root/run.err")
status=$?
if [ -s "$root/run.err" ]; then
  note "messages of the run:"
  sed 's/^/  /' "$root/run.err"
fi
[ "$status" -eq 0 ] || fail "unpacking $sample gave status $status"
[ ! -s "$root/run.out" ] || fail "unpacking $sample wrote to standard output"
[ -d "$root/out" ] || fail "unpacking $sample made no output directory"
files=$(find "$root/out" -type f | wc -l)
dirs=$(find "$root/out" -mindepth 1 -type d | wc -l)
[ "$files" -gt 0 ] || fail "unpacking $sample wrote no file"
note "unpacked $sample: $files files, $dirs directories"

rm -rf "$root"
note "PASS"
exit 0
