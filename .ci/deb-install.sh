#!/bin/sh
# Installs the three Debian packages that .ci/deb-check.sh made into this system, uses them as a
# user would, and removes them again:
#
#   .ci/deb-install.sh [BUILD]      (BUILD defaults to the current directory; run as root)
#
# With apt, libchmtree1, libchmtree-dev and chmtree are installed together from BUILD; then the
# loader's cache must know libchmtree.so.1 (the ldconfig trigger), the command must unpack the
# sample container, pkg-config must give the flags of the installed library, and the examples
# that libchmtree-dev ships must build as a user's programs would, through pkg-config (shared and
# static) and through CMake's find_package (both targets), and read the sample as the command
# unpacked it. Then the packages are purged, and nothing of them may be left: no file they held,
# no package state, no entry in the loader's cache, and the directories they installed into hold
# what they held before.
#
# Refuses to run where any of the three packages is installed already, so that it never removes
# a system's own copy; one run at a time on a machine (a lock). Prints one "deb-install: OK ..."
# or "deb-install: FAIL ..." line at the end; exits non-zero on failure.

set -u

build=${1:-.}
packages="libchmtree1 libchmtree-dev chmtree"

fail() {
  echo "deb-install: FAIL: $*"
  exit 1
}
note() { echo "deb-install: $*"; }

[ "$(id -u)" -eq 0 ] || fail "installing packages needs root"
for tool in apt-get dpkg dpkg-query ldconfig pkg-config cc cmake flock; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
build=$(cd "$build" && pwd) || fail "cannot enter $build"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
sample=$source_dir/sample/help.chm
[ -f "$sample" ] || fail "no sample container at $sample"

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debs=""
for package in $packages; do
  set -- "$build/${package}"_*_"$arch".deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "no single ${package}_*_$arch.deb in $build (run .ci/deb-check.sh first)"
  debs="$debs $1"
done

exec 9>/var/lock/chmtree-deb-install.lock || fail "cannot open /var/lock/chmtree-deb-install.lock"
flock 9 || fail "cannot lock /var/lock/chmtree-deb-install.lock"

installed() { dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null; }
for package in $packages; do
  status=$(installed "$package")
  [ -z "$status" ] || [ "$status" = not-installed ] ||
    fail "$package is installed on this system already ($status): remove it first (apt-get purge $packages)"
done

tmp=$(mktemp -d) || exit 1
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $packages >"$tmp/purge.log" 2>&1
}
cleanup() {
  # Whatever went wrong, the system is left without the packages.
  for package in $packages; do
    status=$(installed "$package")
    if [ -n "$status" ] && [ "$status" != not-installed ]; then
      purge
      break
    fi
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Where the packages install, as it is before: after the purge it must be so again.
watched="/usr/include /usr/lib/$multiarch /usr/bin /usr/share/doc /usr/share/man/man1 /usr/share/man/man3"
snapshot() { find $watched -xdev 2>/dev/null | LC_ALL=C sort; }
snapshot >"$tmp/before"
# Every path the packages hold, and those of them that are there already (/usr, /usr/bin, ...).
for deb in $debs; do dpkg-deb -c "$deb" | awk '{ print $6 }'; done | sed -e 's|^\.||' -e 's|/$||' |
  grep -v '^$' | LC_ALL=C sort -u >"$tmp/owned"
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$tmp/owned" >"$tmp/there"

# ---- install -----------------------------------------------------------------------------------

# shellcheck disable=SC2086
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $debs >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  fail "apt-get install of the three packages failed"
fi
for package in $packages; do
  [ "$(installed "$package")" = installed ] || fail "$package is not installed after apt-get install"
done
note "installed$debs"

# (The cache and ldd may name /usr/lib by /lib, which a merged /usr links to it.)
ldconfig -p | grep -q "libchmtree.so.1 .*=> \(/usr\)\{0,1\}/lib/$multiarch/libchmtree.so.1\$" ||
  fail "the loader's cache does not know /usr/lib/$multiarch/libchmtree.so.1 (the ldconfig trigger did not run)"

# ---- the command -------------------------------------------------------------------------------

command -v chmtree | grep -qx /usr/bin/chmtree || fail "chmtree is not /usr/bin/chmtree on the PATH"
ldd /usr/bin/chmtree | grep -q "libchmtree.so.1 => \(/usr\)\{0,1\}/lib/$multiarch/libchmtree.so.1" ||
  fail "/usr/bin/chmtree does not load /usr/lib/$multiarch/libchmtree.so.1: $(ldd /usr/bin/chmtree)"
(cd "$tmp" && chmtree "$sample" out >"$tmp/run.out" 2>"$tmp/run.err") ||
  { cat "$tmp/run.err"; fail "chmtree $sample out failed"; }
[ ! -s "$tmp/run.out" ] && [ ! -s "$tmp/run.err" ] || fail "chmtree $sample out printed something"
note "chmtree unpacked $sample: $(find "$tmp/out" -type f | wc -l) files"
if command -v man >/dev/null 2>&1; then
  for page in 1 3; do
    [ "$(man -w "$page" chmtree 2>/dev/null)" = "/usr/share/man/man$page/chmtree.$page.gz" ] ||
      fail "man -w $page chmtree does not find /usr/share/man/man$page/chmtree.$page.gz"
  done
  # Every function of the symbols file that dpkg keeps for the library leads to the page (man
  # names the file a link leads to).
  symbols=$(ls /var/lib/dpkg/info/libchmtree1.symbols /var/lib/dpkg/info/libchmtree1:*.symbols 2>/dev/null | head -n 1)
  [ -n "$symbols" ] || fail "dpkg keeps no symbols file of libchmtree1"
  for function in $(sed -n 's/^ \([^@]*\)@.*/\1/p' "$symbols"); do
    [ "$(man -w 3 "$function" 2>/dev/null)" = /usr/share/man/man3/chmtree.3.gz ] ||
      fail "man -w 3 $function does not lead to /usr/share/man/man3/chmtree.3.gz"
  done
fi

# ---- the development package, as a user's programs use it --------------------------------------

flags=$(pkg-config --cflags --libs chmtree) || fail "pkg-config --cflags --libs chmtree fails"
flags=$(echo $flags)
[ "$flags" = "-lchmtree" ] || fail "pkg-config --cflags --libs chmtree gives '$flags', not '-lchmtree'"
[ "$(pkg-config --modversion chmtree)" = "$(dpkg-query -W -f '${Version}' libchmtree-dev | sed 's/-[^-]*$//')" ] ||
  fail "pkg-config --modversion chmtree is not the version of libchmtree-dev"
note "pkg-config --cflags --libs chmtree: $flags; --static: $(echo $(pkg-config --libs --static chmtree))"

examples=/usr/share/doc/libchmtree-dev/examples
mkdir -p "$tmp/pc-shared" "$tmp/pc-static"
for example in list cat; do
  # shellcheck disable=SC2046
  cc -std=c99 -pedantic -Wall -Wextra -Werror -o "$tmp/pc-shared/$example" "$examples/$example.c" \
    $(pkg-config --cflags --libs chmtree) || fail "$examples/$example.c does not build through pkg-config"
  # shellcheck disable=SC2046
  cc -static -std=c99 -pedantic -Wall -Wextra -Werror -o "$tmp/pc-static/$example" "$examples/$example.c" \
    $(pkg-config --cflags --libs --static chmtree) ||
    fail "$examples/$example.c does not build as a static program through pkg-config --static"
done
ldd "$tmp/pc-shared/list" | grep -q "libchmtree.so.1 => \(/usr\)\{0,1\}/lib/$multiarch/libchmtree.so.1" ||
  fail "the example built through pkg-config does not load the installed library"
for kind in shared static; do
  if [ $kind = static ]; then static=ON; else static=OFF; fi
  if ! { cmake -S "$examples" -B "$tmp/cmake-$kind" -DCMAKE_C_FLAGS=-Werror -DCHMTREE_EXAMPLES_STATIC=$static &&
    cmake --build "$tmp/cmake-$kind"; } >"$tmp/cmake.log" 2>&1; then
    cat "$tmp/cmake.log"
    fail "the examples do not build through find_package(chmtree) with the $kind library"
  fi
done
for check in "pc-shared:through pkg-config" "pc-static:as static programs through pkg-config --static" \
  "cmake-shared:through find_package(chmtree), chmtree::chmtree" \
  "cmake-static:through find_package(chmtree), chmtree::chmtree_static"; do
  sh "$source_dir/tests/install/check-examples.sh" "$tmp/${check%%:*}" "$sample" "$tmp/out" "${check#*:}" ||
    fail "the examples built ${check#*:} do not work"
done

# ---- removal -----------------------------------------------------------------------------------

purge || { cat "$tmp/purge.log"; fail "apt-get purge $packages failed"; }
for package in $packages; do
  status=$(installed "$package")
  [ -z "$status" ] || [ "$status" = not-installed ] || fail "$package is still known to dpkg after the purge ($status)"
  set -- /var/lib/dpkg/info/"$package".* /var/lib/dpkg/info/"$package":*
  for left in "$@"; do
    [ ! -e "$left" ] || fail "dpkg still keeps $left after the purge"
  done
done
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    grep -qx "$path" "$tmp/there" || fail "$path is left after the purge"
  fi
done <"$tmp/owned"
if ldconfig -p | grep -q libchmtree; then
  fail "the loader's cache still knows libchmtree after the purge"
fi
snapshot >"$tmp/after"
if ! cmp -s "$tmp/before" "$tmp/after"; then
  diff "$tmp/before" "$tmp/after" | sed 's/^/  /'
  fail "the directories the packages installed into differ from before (< gone, > left)"
fi

note "OK the three packages install, work (the command, pkg-config, the examples through pkg-config and CMake) and purge without a trace"
