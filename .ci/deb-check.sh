#!/bin/sh
# Builds the Debian package from a configured and built build tree and checks its contents.
#
#   .ci/deb-check.sh [BUILD]      (BUILD defaults to the current directory)
#
# Runs "cpack -G DEB" in BUILD, then checks with dpkg-deb that the package is named chmtree,
# carries the project's version, and holds ./usr/bin/chmtree, the manual page, the copyright file
# and a changelog whose newest entry is this version; then lintian, where it is installed, must
# report no error. Prints one "deb-check: OK ..." or "deb-check: FAIL ..." line at the end; exits
# non-zero on failure. With SOURCE_DATE_EPOCH set, the package's time stamps are that time.

set -u

build=${1:-.}

fail() {
  echo "deb-check: FAIL: $*"
  exit 1
}

# cpack comes with cmake; dpkg-shlibdeps (Depends) with dpkg-dev; file (which installed files are
# programs) with file; strip with binutils.
for tool in cpack dpkg-deb dpkg-shlibdeps file strip; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build tree (no CPackConfig.cmake)"
build=$(cd "$build" && pwd) || fail "cannot enter $build"

# Old packages would be picked up in place of the new one.
rm -f "$build"/chmtree_*.deb

log=$build/deb-check.log
if ! (cd "$build" && cpack -G DEB) >"$log" 2>&1; then
  cat "$log"
  fail "cpack -G DEB failed (log: $log)"
fi

set -- "$build"/chmtree_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { cat "$log"; fail "cpack made no single chmtree_*.deb in $build"; }
deb=$1
name=$(basename "$deb")

contents=$build/deb-check.contents
dpkg-deb -c "$deb" >"$contents" 2>&1 || { cat "$contents"; fail "dpkg-deb -c cannot read $name"; }
echo "deb-check: contents of $name:"
sed 's/^/  /' "$contents"

# dpkg-deb -c prints "mode owner/group size date time path"; the path is the last field.
listed() { awk '{ print $NF }' "$contents" | grep -qx "$1"; }

listed ./usr/bin/chmtree || fail "$name does not hold ./usr/bin/chmtree"
if listed ./usr/share/man/man1/chmtree.1.gz; then
  man=./usr/share/man/man1/chmtree.1.gz
elif listed ./usr/share/man/man1/chmtree.1; then
  man=./usr/share/man/man1/chmtree.1
else
  fail "$name does not hold the manual page ./usr/share/man/man1/chmtree.1.gz"
fi
awk '$NF == "./usr/bin/chmtree" { exit $1 != "-rwxr-xr-x" }' "$contents" ||
  fail "./usr/bin/chmtree in $name is not mode 0755"
listed ./usr/share/doc/chmtree/copyright || fail "$name does not hold ./usr/share/doc/chmtree/copyright"
listed ./usr/share/doc/chmtree/changelog.Debian.gz ||
  fail "$name does not hold ./usr/share/doc/chmtree/changelog.Debian.gz"

package=$(dpkg-deb -f "$deb" Package) || fail "dpkg-deb -f cannot read the control file of $name"
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
[ "$package" = chmtree ] || fail "$name is package '$package', not chmtree"
case $name in
  chmtree_"$version"_*.deb) ;;
  *) fail "$name does not follow the Debian file name chmtree_${version}_ARCH.deb" ;;
esac
[ -n "$depends" ] || fail "$name has no Depends field (dpkg-shlibdeps found no libraries)"

# The newest changelog entry names the version being packaged: "chmtree (VERSION) ...".
unpacked=$build/deb-check.unpacked
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked" || fail "dpkg-deb -x cannot unpack $name"
entry=$(gzip -dc "$unpacked/usr/share/doc/chmtree/changelog.Debian.gz" | sed -n '1s/^chmtree (\([^)]*\)).*/\1/p')
[ "$entry" = "$version" ] ||
  fail "the newest entry of packaging/changelog.Debian is '${entry:-none}', not $version: add one for $version"
head -n 1 "$unpacked/usr/share/doc/chmtree/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file of $name is not in the machine-readable format"
rm -rf "$unpacked"

if command -v lintian >/dev/null 2>&1; then
  # Errors fail the check; warnings and notes are shown.
  echo "deb-check: lintian $name:"
  if ! lintian --fail-on error "$deb" >"$build/deb-check.lintian" 2>&1; then
    sed 's/^/  /' "$build/deb-check.lintian"
    fail "lintian reports errors on $name"
  fi
  grep -v 'running with root privileges' "$build/deb-check.lintian" | sed 's/^/  /'
  lintian_note=", lintian: no error"
else
  lintian_note=", lintian not installed"
fi

echo "deb-check: control of $name:"
dpkg-deb -f "$deb" | sed 's/^/  /'
echo "deb-check: OK $name (package $package $version; holds ./usr/bin/chmtree and $man$lintian_note)"
