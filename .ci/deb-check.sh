#!/bin/sh
# Builds the Debian packages from a configured and built build tree and checks their contents.
#
#   .ci/deb-check.sh [BUILD]      (BUILD defaults to the current directory)
#
# BUILD must be configured with -DCMAKE_INSTALL_PREFIX=/usr. Runs "cpack -G DEB" in BUILD, which
# must make exactly the three packages libchmtree1, libchmtree-dev and chmtree of the project's
# version; then checks with dpkg-deb that each holds exactly its files (the libraries in the
# multiarch directory, the copyright file and a changelog whose newest entry is this version in
# each), its control files (the library's symbols file, which dpkg-gensymbols must find complete,
# its shlibs and its ldconfig trigger, and no maintainer scripts) and its dependencies; then
# lintian, where it is installed, must report no error and no warning. Prints one "deb-check: OK
# ..." or "deb-check: FAIL ..." line at the end; exits non-zero on failure. With SOURCE_DATE_EPOCH
# set, the packages' time stamps are that time.

set -u

build=${1:-.}

fail() {
  echo "deb-check: FAIL: $*"
  exit 1
}

# cpack comes with cmake; dpkg-shlibdeps (Depends), dpkg-gensymbols and dpkg-architecture with
# dpkg-dev; file (which installed files are programs) with file; strip and readelf with binutils.
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-gensymbols dpkg-architecture file strip readelf; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build tree (no CPackConfig.cmake)"
build=$(cd "$build" && pwd) || fail "cannot enter $build"
grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt" ||
  fail "$build is not configured with -DCMAKE_INSTALL_PREFIX=/usr (the packages install below /usr)"

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] && [ -n "$release" ] || fail "no package version in $build/CPackConfig.cmake"
full=$version-$release
lib=./usr/lib/$multiarch
libdir=usr/lib/$multiarch

# Old packages would be picked up in place of the new ones.
rm -f "$build"/*.deb

log=$build/deb-check.log
if ! (cd "$build" && cpack -G DEB) >"$log" 2>&1; then
  cat "$log"
  fail "cpack -G DEB failed (log: $log)"
fi
made=$(cd "$build" && ls ./*.deb | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
expected="chmtree_${full}_$arch.deb libchmtree-dev_${full}_$arch.deb libchmtree1_${full}_$arch.deb "
[ "$made" = "$expected" ] || { cat "$log"; fail "cpack made '$made', not '$expected'"; }

work=$build/deb-check.work
rm -rf "$work"
mkdir -p "$work" || fail "cannot create $work"

# The files (not directories) each package must hold, with their modes; a link as "l TARGET PATH".
# The development package has a link to the manual page for each function of the library's
# symbols file (the library's package is unpacked before it).
expect_files() {
  doc=./usr/share/doc/$1
  case $1 in
    libchmtree1) cat <<EOF
-rw-r--r-- $lib/libchmtree.so.$version
l libchmtree.so.$version $lib/libchmtree.so.1
EOF
      ;;
    libchmtree-dev) cat <<EOF
-rw-r--r-- ./usr/include/chmtree.h
l libchmtree.so.1 $lib/libchmtree.so
-rw-r--r-- $lib/libchmtree.a
-rw-r--r-- $lib/pkgconfig/chmtree.pc
-rw-r--r-- $lib/cmake/chmtree/chmtreeConfig.cmake
-rw-r--r-- $lib/cmake/chmtree/chmtreeConfigVersion.cmake
-rw-r--r-- $lib/cmake/chmtree/chmtreeTargets.cmake
-rw-r--r-- $lib/cmake/chmtree/chmtreeTargets-none.cmake
-rw-r--r-- ./usr/share/man/man3/chmtree.3.gz
$(sed -n 's|^ \([^@]*\)@.*|l chmtree.3.gz ./usr/share/man/man3/\1.3.gz|p' "$work/libchmtree1/DEBIAN/symbols")
-rw-r--r-- $doc/examples/CMakeLists.txt
-rw-r--r-- $doc/examples/README.md
-rw-r--r-- $doc/examples/cat.c
-rw-r--r-- $doc/examples/list.c
-rw-r--r-- $doc/examples/toc.c
EOF
      ;;
    chmtree) cat <<EOF
-rwxr-xr-x ./usr/bin/chmtree
-rw-r--r-- ./usr/share/man/man1/chmtree.1.gz
EOF
      ;;
  esac
  cat <<EOF
-rw-r--r-- $doc/copyright
-rw-r--r-- $doc/changelog.Debian.gz
EOF
}

# The control files each package must have: the library's symbols, shlibs and trigger; no
# maintainer scripts anywhere.
expect_control() {
  case $1 in
    libchmtree1) printf '%s\n' ./control ./md5sums ./shlibs ./symbols ./triggers ;;
    *) printf '%s\n' ./control ./md5sums ;;
  esac
}

summary=""
for package in libchmtree1 libchmtree-dev chmtree; do
  deb=$build/${package}_${full}_$arch.deb
  name=$(basename "$deb")
  dir=$work/$package

  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$name is package '$(dpkg-deb -f "$deb" Package)', not $package"
  [ "$(dpkg-deb -f "$deb" Version)" = "$full" ] || fail "$name is version '$(dpkg-deb -f "$deb" Version)', not $full"
  [ "$(dpkg-deb -f "$deb" Source)" = chmtree ] || fail "$name does not name its source, chmtree"

  # dpkg-deb -c prints "mode owner/group size date time path", and "path -> target" for a link.
  dpkg-deb -c "$deb" >"$dir.contents" 2>&1 || { cat "$dir.contents"; fail "dpkg-deb -c cannot read $name"; }
  echo "deb-check: contents of $name:"
  sed 's/^/  /' "$dir.contents"
  awk '$1 !~ /^d/ { if ($1 ~ /^l/) print "l", $NF, $(NF - 2); else print $1, $NF }' "$dir.contents" |
    LC_ALL=C sort >"$dir.files"
  expect_files "$package" | LC_ALL=C sort >"$dir.expected"
  if ! cmp -s "$dir.files" "$dir.expected"; then
    diff "$dir.expected" "$dir.files" | sed 's/^/  /'
    fail "$name does not hold exactly its files (< missing or other mode, > not expected)"
  fi
  awk '$2 != "root/root" { exit 1 }' "$dir.contents" || fail "$name holds files not owned by root/root"

  dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '^\./$' | LC_ALL=C sort >"$dir.control"
  if ! expect_control "$package" | LC_ALL=C sort | cmp -s - "$dir.control"; then
    expect_control "$package" | LC_ALL=C sort | diff - "$dir.control" | sed 's/^/  /'
    fail "$name does not have exactly its control files (< missing, > not expected)"
  fi

  dpkg-deb -R "$deb" "$dir" || fail "dpkg-deb -R cannot unpack $name"
  doc=$dir/usr/share/doc/$package
  # The newest changelog entry names the version being packaged: "chmtree (VERSION) ...".
  entry=$(gzip -dc "$doc/changelog.Debian.gz" | sed -n '1s/^chmtree (\([^)]*\)).*/\1/p')
  [ "$entry" = "$full" ] ||
    fail "the newest entry of packaging/changelog.Debian is '${entry:-none}', not $full: add one for $full"
  head -n 1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "the copyright file of $name is not in the machine-readable format"

  depends=$(dpkg-deb -f "$deb" Depends)
  case $package in
    libchmtree1)
      case $depends in *libc6*) ;; *) fail "$name does not depend on libc6 (dpkg-shlibdeps found nothing): '$depends'" ;; esac
      readelf -d "$dir/$libdir/libchmtree.so.$version" | grep -q "(SONAME).*\[libchmtree.so.1\]" ||
        fail "the library in $name has not the soname libchmtree.so.1"
      [ "$(cat "$dir/DEBIAN/triggers")" = "activate-noawait ldconfig" ] ||
        fail "the triggers file of $name is not 'activate-noawait ldconfig'"
      newest=$(sed -n 's/^ [^ ]* \([0-9.]*\)$/\1/p' "$dir/DEBIAN/symbols" | LC_ALL=C sort -V | tail -n 1)
      [ "$(cat "$dir/DEBIAN/shlibs")" = "libchmtree 1 libchmtree1 (>= $newest)" ] ||
        fail "the shlibs file of $name is '$(cat "$dir/DEBIAN/shlibs")', not 'libchmtree 1 libchmtree1 (>= $newest)'"
      # The symbols file lists every symbol the library exports, and only those.
      mkdir -p "$dir.gensymbols/debian" && : >"$dir.gensymbols/debian/control"
      if ! (cd "$dir.gensymbols" && dpkg-gensymbols -p"$package" -v"$full" -P"$dir" -I"$dir/DEBIAN/symbols" -c4 \
        -O"$dir.gensymbols/symbols") >"$dir.gensymbols.log" 2>&1; then
        sed 's/^/  /' "$dir.gensymbols.log"
        fail "the symbols file of $name is not what dpkg-gensymbols finds in its library"
      fi
      library_newest=$newest ;;
    libchmtree-dev)
      [ "$depends" = "libchmtree1 (= $full)" ] || fail "$name depends on '$depends', not 'libchmtree1 (= $full)'"
      grep -qx "prefix=/usr" "$dir/$libdir/pkgconfig/chmtree.pc" || fail "chmtree.pc in $name does not name the prefix /usr"
      grep -qx "libdir=\${prefix}/lib/$multiarch" "$dir/$libdir/pkgconfig/chmtree.pc" ||
        fail "chmtree.pc in $name does not name the lib directory /usr/lib/$multiarch"
      if readelf -S "$dir/$libdir/libchmtree.a" | grep -q '\.debug_info'; then
        fail "the static library in $name still holds its debugging information"
      fi ;;
    chmtree)
      case $depends in
        "libchmtree1 (>= $library_newest), "*libc6*) ;;
        *) fail "$name depends on '$depends', not on libchmtree1 (>= $library_newest) and libc6" ;;
      esac
      if readelf -d "$dir/usr/bin/chmtree" | grep -q '(RUNPATH)\|(RPATH)'; then
        fail "/usr/bin/chmtree in $name carries a library search path"
      fi ;;
  esac
  echo "deb-check: control of $name:"
  dpkg-deb -f "$deb" | sed -e "/^$/d" -e "s/^/  /"
  summary="$summary $name"
done
rm -rf "$work"

if command -v lintian >/dev/null 2>&1; then
  echo "deb-check: lintian:"
  if ! (cd "$build" && lintian --fail-on error,warning ./*.deb) >"$build/deb-check.lintian" 2>&1; then
    sed 's/^/  /' "$build/deb-check.lintian"
    fail "lintian reports errors or warnings"
  fi
  grep -v 'running with root privileges' "$build/deb-check.lintian" | sed 's/^/  /'
  lintian_note="; lintian: no error, no warning"
else
  lintian_note="; lintian not installed"
fi

echo "deb-check: OK$summary (version $full; each holds exactly its files$lintian_note)"
