#!/usr/bin/env bash
# The Debian packages as a distribution builds them: the library and the command configured for
# the prefix /usr with the flags of dpkg-buildflags (hardening, -D_FORTIFY_SOURCE=2; CMake reads
# no CPPFLAGS, so they go with the CXXFLAGS, as debhelper does) and warnings as errors, in
# build-deb; then .ci/deb-check.sh on the packages (libchmtree1, libchmtree-dev, chmtree),
# lintian included; then, as root, .ci/deb-install.sh, which installs them into the system, builds
# the examples against them and removes them again; then the same build made again from nothing,
# whose packages must be the same bytes.
#
#   .ci/package.sh
#
# SOURCE_DATE_EPOCH, the time stamp of everything in the package, defaults to the time of the
# last commit. The builds take CHMTREE_JOBS jobs (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package: FAIL: $*" >&2
  exit 1
}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) || fail "SOURCE_DATE_EPOCH is unset and there is no git history"
fi
export SOURCE_DATE_EPOCH

build=build-deb
make_package() {
  rm -rf "$build"
  mkdir -p "$build"
  (
    eval "$(dpkg-buildflags --export=sh)"
    export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DCHMTREE_TESTS=OFF \
      -DCHMTREE_WERROR=ON >"$build/configure.log" 2>&1 ||
      { cat "$build/configure.log"; exit 1; }
    echo "package: CXXFLAGS $CXXFLAGS"
    echo "package: LDFLAGS $LDFLAGS"
  ) || fail "configure with dpkg-buildflags failed"
  cmake --build "$build" -j"${CHMTREE_JOBS:-$(nproc)}"
  .ci/deb-check.sh "$build"
}

make_package

if [ "$(id -u)" -eq 0 ]; then
  .ci/deb-install.sh "$build" || exit 1
elif [ "${CI:-}" = true ]; then
  fail "CI runs as root, to install the packages; this is user $(id -un)"
else
  echo "package: the packages are not installed and tried (that needs root: sudo .ci/deb-install.sh $build)"
fi

first=$(mktemp -d)
trap 'rm -rf "$first"' EXIT
cp "$build"/*.deb "$first"/
names=$(cd "$first" && ls)

echo "package: building" $names "again (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
make_package >/dev/null
for name in $names; do
  cmp "$first/$name" "$build/$name" || fail "two builds of $name differ"
  echo "package: OK $name is the same bytes when built twice ($(sha256sum <"$first/$name" | cut -c1-16)...)"
done

# The Python module's package, python3-chmtree, beside the others, checked with the library of
# this build (python/packaging/build-deb.sh says how); as root, with libchmtree1 built, also
# installed into the system, tried and purged.
if ls "$build"/libchmtree1_*.deb >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  python/packaging/build-deb.sh --install "$build"
elif [ -e "$build/libchmtree.so.1" ] || ls "$build"/libchmtree1_*.deb >/dev/null 2>&1; then
  python/packaging/build-deb.sh "$build"
else
  echo "package: python3-chmtree not built: this build makes no shared library (libchmtree.so.1)"
fi
