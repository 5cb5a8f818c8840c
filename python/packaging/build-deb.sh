#!/bin/sh
# Builds the Debian package of the Python module, python3-chmtree_VERSION-RELEASE_all.deb, into
# BUILD, checks it, and checks that the module it installs imports and runs the README's example
# with the library of libchmtree1.
#
#   python/packaging/build-deb.sh [--install] BUILD
#
# The package holds /usr/lib/python3/dist-packages/chmtree/ (the module), its dist-info,
# /usr/share/doc/python3-chmtree/ (copyright, changelog.Debian.gz) and its lintian overrides
# (python/packaging/lintian-overrides); it depends on python3 and on
# libchmtree1 at the least version the module needs (LEAST_VERSION in chmtree/_native.py). Its
# version is the public header's (include/chmtree.h), which the module's __version__ and the
# newest entry of python/packaging/changelog.Debian must both state; the release is
# CHMTREE_DEB_RELEASE (default 1). Every time stamp is SOURCE_DATE_EPOCH (default: the last
# commit's time), and the package is built twice, to the same bytes.
#
# The checks: lintian reports no error and no warning; the package's files and control fields are
# as above; and, in a scratch directory, the package and libchmtree1 (BUILD/libchmtree1_*.deb, or
# where there is none, BUILD/libchmtree.so.1) unpacked under a root of their own, /usr/bin/python3
# with only that root on its paths imports the module, finds the library through the system's
# loader, and runs the README's example as written. With --install (as root), the packages are
# then installed into this system with apt, libchmtree1 from BUILD/libchmtree1_*.deb beside this
# one, and the same is checked with nothing but the system's own paths (python3 -c 'import
# chmtree', the README's example); then both are purged, and nothing of them may be left. It
# refuses where either is installed already, and takes the lock that .ci/deb-install.sh takes,
# so that two installs never meet. Prints "python-deb: OK ..." at the end.
set -eu

fail() {
  echo "python-deb: FAIL: $*" >&2
  exit 1
}

install=no
if [ "${1:-}" = --install ]; then
  install=yes
  shift
fi
[ $# -eq 1 ] || { echo "Usage: python/packaging/build-deb.sh [--install] BUILD" >&2; exit 2; }
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$build"
build=$(cd "$build" && pwd)
for tool in dpkg-deb dpkg-architecture gzip md5sum; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) ||
    fail "SOURCE_DATE_EPOCH is unset and there is no git history"
fi
export SOURCE_DATE_EPOCH

# ---- what the package says of itself ----------------------------------------------------------

version=$(sed -n 's/^#define CHMTREE_VERSION_STRING "\([0-9.]*\)"$/\1/p' "$source_dir/include/chmtree.h")
[ -n "$version" ] || fail "include/chmtree.h has no CHMTREE_VERSION_STRING"
module_version=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$source_dir/python/chmtree/__init__.py")
[ "$module_version" = "$version" ] ||
  fail "python/chmtree/__init__.py says __version__ = \"$module_version\", the header $version"
release=${CHMTREE_DEB_RELEASE:-1}
deb_version=$version-$release
entry=$(sed -n '1s/^python3-chmtree (\([^)]*\)).*/\1/p' "$source_dir/python/packaging/changelog.Debian")
[ "$entry" = "$deb_version" ] ||
  fail "the newest entry of python/packaging/changelog.Debian is '${entry:-none}', not $deb_version: add one"
least=$(sed -n 's/^LEAST_VERSION = \([0-9]*\)$/\1/p' "$source_dir/python/chmtree/_native.py")
[ -n "$least" ] || fail "python/chmtree/_native.py has no LEAST_VERSION"
least=$((least / 10000)).$((least / 100 % 100)).$((least % 100))
maintainer=${CHMTREE_MAINTAINER:-The chmtree developers <chmtree@users.noreply.example>}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

name=python3-chmtree_${deb_version}_all.deb

# ---- the package ---------------------------------------------------------------------------

# Lays out the package's tree in $1 and builds it into $2.
make_package() {
  root=$1
  rm -rf "$root"
  site=$root/usr/lib/python3/dist-packages
  doc=$root/usr/share/doc/python3-chmtree
  mkdir -p "$site/chmtree" "$site/chmtree-$version.dist-info" "$doc" "$root/DEBIAN"
  # Every file of the module, as pip's install of python/ (python/pyproject.toml) takes them.
  for file in "$source_dir"/python/chmtree/*.py "$source_dir/python/chmtree/py.typed"; do
    cp "$file" "$site/chmtree/"
  done
  cat >"$site/chmtree-$version.dist-info/METADATA" <<EOF
Metadata-Version: 2.1
Name: chmtree
Version: $version
Summary: Read Compiled HTML Help (.chm) files: list, read and extract their objects
License: MIT
Requires-Python: >=3.7
EOF
  echo dpkg >"$site/chmtree-$version.dist-info/INSTALLER"

  # The copyright file in Debian's machine-readable form, made from LICENSE (the MIT licence,
  # which Debian calls Expat), as the other packages' is.
  copyright=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE" | head -n 1)
  [ -n "$copyright" ] || fail "LICENSE has no \"Copyright (c) YEAR HOLDER\" line"
  {
    echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    echo "Upstream-Name: chmtree"
    echo
    echo "Files: *"
    echo "Copyright: $copyright"
    echo "License: Expat"
    sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | sed -e 's/^$/./' -e 's/^/ /'
  } >"$doc/copyright"
  gzip -9nc "$source_dir/python/packaging/changelog.Debian" >"$doc/changelog.Debian.gz"
  # What lintian is told to pass over, each with the reason in the file.
  mkdir -p "$root/usr/share/lintian/overrides"
  cp "$source_dir/python/packaging/lintian-overrides" "$root/usr/share/lintian/overrides/python3-chmtree"

  installed_size=$(du -sk --apparent-size "$root/usr" | cut -f1)
  cat >"$root/DEBIAN/control" <<EOF
Package: python3-chmtree
Version: $deb_version
Architecture: all
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: python3:any, libchmtree1 (>= $least)
Section: python
Priority: optional
Description: Python 3 module to read Compiled HTML Help (.chm) files
 The module chmtree lists the objects of a Microsoft Compiled HTML Help file
 (.chm), reads any of them, whole or in part, tells the help file's title and
 other facts, and extracts all of them into a directory tree as the chmtree
 command does. A help file is opened from a path, from bytes or from a file
 object; an object whose bytes cannot be had is named, with the reason.
 .
 It calls the library libchmtree through ctypes, releasing the GIL, so that
 several threads can read one help file at the same time.
EOF
  (cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
  # The module byte-compiled when installed and its compiled files removed before it goes, as
  # Debian's Python packages do (else the first import as root would leave __pycache__ behind).
  cat >"$root/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if command -v py3compile >/dev/null 2>&1; then
  py3compile -p python3-chmtree
fi
SCRIPT
  cat >"$root/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
  py3clean -p python3-chmtree
else
  dpkg -L python3-chmtree | sed -En -e '/^(.*)\/(.+)\.py$/s,,rm "\1/__pycache__/\2".*,e'
  find /usr/lib/python3/dist-packages/ -type d -name __pycache__ -empty -print0 | xargs --null --no-run-if-empty rmdir
fi
SCRIPT

  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  chmod 0755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm"
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$root" "$2" >/dev/null || fail "dpkg-deb cannot build $2"
}

make_package "$build/python3-chmtree.root" "$build/$name"
make_package "$build/python3-chmtree.again" "$build/$name.again"
cmp -s "$build/$name" "$build/$name.again" || fail "two builds of $name differ"
rm -rf "$build/python3-chmtree.again" "$build/$name.again"
echo "python-deb: built $build/$name, the same bytes when built twice ($(sha256sum <"$build/$name" | cut -c1-16)...)"

# ---- its contents ------------------------------------------------------------------------------

contents=$(dpkg-deb -c "$build/$name" | awk '{ print $1, $2, $NF }')
echo "python-deb: contents of $name:"
echo "$contents" | sed 's/^/  /'
module_files=$(cd "$source_dir/python" && for file in chmtree/*.py chmtree/py.typed; do
  echo "./usr/lib/python3/dist-packages/$file"; done)
for path in $module_files ./usr/share/doc/python3-chmtree/copyright ./usr/share/doc/python3-chmtree/changelog.Debian.gz; do
  echo "$contents" | grep -q " $path\$" || fail "$name does not hold $path"
done
echo "$contents" | awk '$2 != "root/root" { exit 1 }' || fail "$name holds files not owned by root"
[ "$(dpkg-deb -f "$build/$name" Depends)" = "python3:any, libchmtree1 (>= $least)" ] ||
  fail "the Depends of $name is '$(dpkg-deb -f "$build/$name" Depends)'"

if command -v lintian >/dev/null 2>&1; then
  log=$build/python3-chmtree.lintian
  if ! lintian --fail-on error,warning "$build/$name" >"$log" 2>&1; then
    sed 's/^/  /' "$log"
    fail "lintian reports errors or warnings on $name"
  fi
  echo "python-deb: lintian $name: $(grep -v 'running with root privileges' "$log" | grep -c . || true) notes"
  grep -v 'running with root privileges' "$log" | sed 's/^/  /' || true
  lintian_note="lintian: no error, no warning"
else
  lintian_note="lintian not installed"
fi

# ---- the module it installs --------------------------------------------------------------------

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
dpkg-deb -x "$build/$name" "$root"
set -- "$build"/libchmtree1_*.deb
if [ -f "$1" ]; then
  dpkg-deb -x "$1" "$root"
  library_from=$(basename "$1")
elif [ -f "$build/libchmtree.so.1" ]; then
  mkdir -p "$root/usr/lib/$multiarch"
  cp "$build/libchmtree.so.1" "$root/usr/lib/$multiarch/"
  library_from="$build/libchmtree.so.1 (no libchmtree1_*.deb in $build)"
else
  fail "neither a libchmtree1_*.deb nor libchmtree.so.1 in $build"
fi
[ -e "$root/usr/lib/$multiarch/libchmtree.so.1" ] || fail "$library_from has no /usr/lib/$multiarch/libchmtree.so.1"

# The README's example, where it runs: beside a copy of sample/.
awk '/^## From Python$/ { inside = 1 } inside && /^```python$/ { take = 1; next } take && /^```$/ { exit } take' \
  "$source_dir/README.md" >"$scratch/example.py"
[ -s "$scratch/example.py" ] || fail "README.md has no \`\`\`python block under \"## From Python\""
mkdir "$scratch/work"
cp -R "$source_dir/sample" "$scratch/work/sample"
run_python() {
  (cd "$scratch/work" &&
   env -i PATH=/usr/bin:/bin LD_LIBRARY_PATH="$root/usr/lib/$multiarch" PYTHONPATH="$root/usr/lib/python3/dist-packages" \
     PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$@")
}
found=$(run_python -c 'import chmtree; print(chmtree.__file__, chmtree.library_path, chmtree.library_version)') ||
  fail "python3 -c 'import chmtree' fails with the packages unpacked"
case $found in
  "$root/usr/lib/python3/dist-packages/chmtree/__init__.py libchmtree.so.1 $version") ;;
  *) fail "the module or the library came from elsewhere: $found" ;;
esac
output=$(run_python "$scratch/example.py" 2>&1) || { echo "$output"; fail "the README's example fails"; }
[ -f "$scratch/work/sample-py/guide/start.htm" ] || fail "the README's example extracted no sample-py/guide/start.htm"
echo "python-deb: the README's example with the packages unpacked (library from $library_from):"
echo "$output" | sed 's/^/  /'

# ---- installed into the system -----------------------------------------------------------------

install_note=""
if [ "$install" = yes ]; then
  [ "$(id -u)" -eq 0 ] || fail "--install needs root"
  set -- "$build"/libchmtree1_*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "--install needs the single libchmtree1_*.deb in $build"
  library_deb=$1
  packages="python3-chmtree libchmtree1"
  exec 9>/var/lock/chmtree-deb-install.lock || fail "cannot open /var/lock/chmtree-deb-install.lock"
  flock 9 || fail "cannot lock /var/lock/chmtree-deb-install.lock"
  installed() { dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null || true; }
  for package in $packages; do
    status=$(installed "$package")
    [ -z "$status" ] || [ "$status" = not-installed ] ||
      fail "$package is installed on this system already ($status): remove it first (apt-get purge $packages)"
  done
  purge() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $packages >"$scratch/purge.log" 2>&1; }
  # Whatever goes wrong, the system is left without the packages.
  trap 'for p in $packages; do s=$(installed "$p"); if [ -n "$s" ] && [ "$s" != not-installed ]; then purge; break; fi; done; rm -rf "$scratch"' EXIT
  trap 'exit 1' INT TERM HUP
  find /usr/lib/python3/dist-packages /usr/share/doc /usr/share/lintian/overrides -maxdepth 1 | LC_ALL=C sort >"$scratch/before"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$library_deb" "$build/$name" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log"; fail "apt-get cannot install $(basename "$library_deb") and $name"; }
  rm -rf "$scratch/work/sample-py"
  # As root and free to write compiled files, as a user's first import would be.
  found=$(cd "$scratch/work" && env -i PATH=/usr/bin:/bin /usr/bin/python3 -c \
    'import chmtree; print(chmtree.__file__, chmtree.library_path, chmtree.library_version)') ||
    fail "python3 -c 'import chmtree' fails with the packages installed"
  [ "$found" = "/usr/lib/python3/dist-packages/chmtree/__init__.py libchmtree.so.1 $version" ] ||
    fail "the installed module or library came from elsewhere: $found"
  (cd "$scratch/work" && env -i PATH=/usr/bin:/bin /usr/bin/python3 "$scratch/example.py") \
    >"$scratch/installed.out" 2>&1 || { cat "$scratch/installed.out"; fail "the README's example fails with the packages installed"; }
  [ "$(cat "$scratch/installed.out")" = "$output" ] || fail "the README's example says other things once installed"
  purge || { cat "$scratch/purge.log"; fail "apt-get cannot purge $packages"; }
  for package in $packages; do
    status=$(installed "$package")
    [ -z "$status" ] || [ "$status" = not-installed ] || fail "$package is still known to dpkg after the purge ($status)"
  done
  find /usr/lib/python3/dist-packages /usr/share/doc /usr/share/lintian/overrides -maxdepth 1 | LC_ALL=C sort >"$scratch/after"
  cmp -s "$scratch/before" "$scratch/after" || { diff "$scratch/before" "$scratch/after"; fail "the purge left files"; }
  echo "python-deb: installed with $(basename "$library_deb"), imported and ran the README's example, purged"
  install_note="; installed, imported and purged"
fi

echo "python-deb: control of $name:"
dpkg-deb -f "$build/$name" | sed 's/^/  /'
echo "python-deb: OK $name ($lintian_note; imports and runs the README's example$install_note)"
