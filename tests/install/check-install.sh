#!/bin/sh
# Installs a build into a scratch prefix and checks what lands there: the program, which runs
# and unpacks the sample container; the manual pages; the libraries, the header and the files
# pkg-config and CMake read; and the examples, built against the prefix as a user's programs would
# be (through pkg-config, shared and static, and through find_package), which must read the
# sample as the program unpacked it.
#
#   check-install.sh NAME=VALUE...
#
#   cmake=CMAKE build=BUILD config=CONFIG root=ROOT version=VERSION sample=SAMPLE
#   bin=BIN man=MAN man3=MAN3 libdir=LIBDIR includedir=INCLUDEDIR soname=SONAME
#   [header=HEADER] [emulator=EMULATOR] [cc=CC] [examples=yes|no]
#
# ROOT is emptied first and is the only place written to; it is removed again when every check
# passes. BIN, MAN, MAN3, LIBDIR and INCLUDEDIR are paths below the prefix; HEADER is the header
# the install must put there. A cross build names the
# EMULATOR (qemu-user) that runs the installed program. examples=yes (with CC, the C compiler)
# builds and runs the examples; a cross build or one with the sanitizers leaves them out. Exit
# status: 0 passed, 1 failed, 77 the install checks passed but SAMPLE is absent, so nothing was
# unpacked or read.

set -u

cmake='' build='' config='' root='' version='' sample='' bin_rel='' man_rel='' man3_rel='' libdir_rel=''
includedir_rel='' soname='' header='' emulator='' cc='' examples=no
for arg in "$@"; do
  value=${arg#*=}
  case $arg in
    cmake=*) cmake=$value ;;
    build=*) build=$value ;;
    config=*) config=$value ;;
    root=*) root=$value ;;
    version=*) version=$value ;;
    sample=*) sample=$value ;;
    bin=*) bin_rel=$value ;;
    man=*) man_rel=$value ;;
    man3=*) man3_rel=$value ;;
    libdir=*) libdir_rel=$value ;;
    includedir=*) includedir_rel=$value ;;
    soname=*) soname=$value ;;
    header=*) header=$value ;;
    emulator=*) emulator=$value ;;
    cc=*) cc=$value ;;
    examples=*) examples=$value ;;
    *) echo "$0: unknown argument '$arg'" >&2; exit 1 ;;
  esac
done
for required in cmake build root version sample bin_rel man_rel man3_rel libdir_rel includedir_rel soname; do
  eval "[ -n \"\$$required\" ]" || { echo "$0: no ${required%_rel}= given" >&2; exit 1; }
done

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
libdir=$prefix/$libdir_rel
includedir=$prefix/$includedir_rel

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
(cd "$prefix" && find . \( -type f -o -type l \) | sort | sed 's/^/  /')

# ---- the program -------------------------------------------------------------------------------

[ -f "$bin" ] || fail "$bin_rel is not installed"
[ -x "$bin" ] || fail "$bin_rel is not executable"

# No arguments: the usage line on standard error, nothing on standard output, status 255. (The
# installed program finds the installed library by itself, wherever the prefix is.)
(cd "$root" && run_bin >"$root/usage.out" 2>"$root/usage.err")
status=$?
[ "$status" -eq 255 ] || { cat "$root/usage.err"; fail "with no arguments the status is $status, not 255"; }
[ ! -s "$root/usage.out" ] || fail "with no arguments something was written to standard output"
expected="Usage: $bin chmfile outdir"
[ "$(cat "$root/usage.err")" = "$expected" ] ||
  fail "with no arguments the message is '$(cat "$root/usage.err")', not '$expected'"

# ---- the manual pages --------------------------------------------------------------------------

# check_page PATH SECTION TITLE HEADING...: the page formats cleanly, names the version and has
# the headings.
check_page() {
  page_rel=$1 section=$2 title=$3
  shift 3
  page=$prefix/$page_rel
  [ -f "$page" ] || fail "$page_rel is not installed"
  case $page in
    *.gz)
      gzip -t "$page" 2>/dev/null || fail "$page_rel is not a valid gzip file"
      gzip -dc "$page" >"$root/page" ;;
    *)
      cp "$page" "$root/page" ;;
  esac
  grep -q "^\.TH $title $section .*\"chmtree $version\"" "$root/page" ||
    fail "$page_rel has no .TH line naming chmtree $version"
  for heading in "$@"; do
    grep -q "^\.SH \"\{0,1\}$heading\"\{0,1\}\$" "$root/page" || fail "$page_rel has no $heading section"
  done
  if command -v groff >/dev/null 2>&1; then
    groff -ww -man -Tutf8 "$root/page" >/dev/null 2>"$root/groff.err" || fail "groff cannot format $page_rel"
    [ ! -s "$root/groff.err" ] || { cat "$root/groff.err" >&2; fail "groff warns about $page_rel"; }
  fi
}
check_page "$man_rel" 1 CHMTREE NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS EXAMPLES
check_page "$man3_rel" 3 CHMTREE NAME SYNOPSIS DESCRIPTION "RETURN VALUE" "THREAD SAFETY" EXAMPLES
note "program and manual pages in place"

# ---- the libraries and what reads them ---------------------------------------------------------

[ -f "$includedir/chmtree.h" ] || fail "$includedir_rel/chmtree.h is not installed"
[ -z "$header" ] || cmp -s "$includedir/chmtree.h" "$header" || fail "the installed chmtree.h is not $header"
# libchmtree.so -> libchmtree.so.1 -> libchmtree.so.VERSION, the last a file.
[ -L "$libdir/libchmtree.so" ] || fail "$libdir_rel/libchmtree.so is not a symbolic link"
[ "$(readlink "$libdir/libchmtree.so")" = "$soname" ] ||
  fail "$libdir_rel/libchmtree.so links to '$(readlink "$libdir/libchmtree.so")', not $soname"
[ -L "$libdir/$soname" ] || fail "$libdir_rel/$soname is not a symbolic link"
[ "$(readlink "$libdir/$soname")" = "libchmtree.so.$version" ] ||
  fail "$libdir_rel/$soname links to '$(readlink "$libdir/$soname")', not libchmtree.so.$version"
[ -f "$libdir/libchmtree.so.$version" ] && [ ! -L "$libdir/libchmtree.so.$version" ] ||
  fail "$libdir_rel/libchmtree.so.$version is not a file"
[ -f "$libdir/libchmtree.a" ] || fail "$libdir_rel/libchmtree.a is not installed"
pc=$libdir/pkgconfig/chmtree.pc
[ -f "$pc" ] || fail "$libdir_rel/pkgconfig/chmtree.pc is not installed"
grep -qx "prefix=$prefix" "$pc" || fail "chmtree.pc does not name the prefix $prefix: $(grep '^prefix=' "$pc")"
grep -qx "Version: $version" "$pc" || fail "chmtree.pc does not give the version $version"
for file in chmtreeConfig.cmake chmtreeConfigVersion.cmake chmtreeTargets.cmake; do
  [ -f "$libdir/cmake/chmtree/$file" ] || fail "$libdir_rel/cmake/chmtree/$file is not installed"
done
note "libraries, header, chmtree.pc and the CMake package in place"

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

# ---- the examples, against the prefix ----------------------------------------------------------

# The examples in DIR, built HOW, must read the sample as the program unpacked it.
check_examples() {
  sh "$(dirname "$0")/check-examples.sh" "$1" "$sample" "$root/out" "$2" >"$root/examples.out" 2>&1 || {
    cat "$root/examples.out" >&2
    fail "the examples built $2 do not read $sample as the program unpacked it"
  }
  note "$(cat "$root/examples.out")"
}

if [ "$examples" != yes ]; then
  note "the examples are not built in this build (a cross build, or one with the sanitizers)"
else
  examples_src=$prefix/share/doc/libchmtree-dev/examples
  for file in list.c cat.c toc.c CMakeLists.txt README.md; do
    [ -f "$examples_src/$file" ] || fail "share/doc/libchmtree-dev/examples/$file is not installed"
  done

  if command -v pkg-config >/dev/null 2>&1; then
    export PKG_CONFIG_PATH="$libdir/pkgconfig"
    flags=$(pkg-config --cflags --libs chmtree) || fail "pkg-config --cflags --libs chmtree fails"
    flags=$(echo $flags)  # the blanks between the flags as one
    [ "$flags" = "-I$includedir -L$libdir -lchmtree" ] ||
      fail "pkg-config --cflags --libs chmtree gives '$flags', not '-I$includedir -L$libdir -lchmtree'"
    [ "$(pkg-config --modversion chmtree)" = "$version" ] || fail "pkg-config --modversion chmtree is not $version"
    mkdir -p "$root/pc-shared" "$root/pc-static"
    for example in list cat toc; do
      # shellcheck disable=SC2046
      "$cc" -std=c99 -pedantic -Wall -Wextra -Werror -o "$root/pc-shared/$example" "$examples_src/$example.c" \
        $(pkg-config --cflags --libs chmtree) 2>"$root/cc.err" || { cat "$root/cc.err" >&2; fail "$example.c does not build through pkg-config"; }
      # shellcheck disable=SC2046
      "$cc" -static -std=c99 -pedantic -Wall -Wextra -Werror -o "$root/pc-static/$example" "$examples_src/$example.c" \
        $(pkg-config --cflags --libs --static chmtree) 2>"$root/cc.err" || { cat "$root/cc.err" >&2; fail "$example.c does not build as a static program through pkg-config --static"; }
    done
    LD_LIBRARY_PATH=$libdir check_examples "$root/pc-shared" "through pkg-config"
    check_examples "$root/pc-static" "as static programs through pkg-config --static"
    unset PKG_CONFIG_PATH
  else
    note "pkg-config is not installed: the examples are not built through it"
  fi

  for kind in shared static; do
    if [ "$kind" = static ]; then static=ON; else static=OFF; fi
    tree=$root/cmake-$kind
    if ! "$cmake" -S "$examples_src" -B "$tree" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_C_FLAGS=-Werror -DCHMTREE_EXAMPLES_STATIC=$static >"$root/cmake.log" 2>&1 ||
      ! "$cmake" --build "$tree" >>"$root/cmake.log" 2>&1; then
      cat "$root/cmake.log" >&2
      fail "the examples do not build through find_package(chmtree) with the $kind library"
    fi
    check_examples "$tree" "through find_package(chmtree) with the $kind library"
  done
fi

rm -rf "$root"
note "PASS"
exit 0
