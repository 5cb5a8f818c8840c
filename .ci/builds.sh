#!/usr/bin/env bash
# The test suite built for other hosts and C++ libraries, each in a build tree of its own:
#
#   .ci/builds.sh VARIANT...
#
#   i686     32-bit x86: Debian's i686-linux-gnu cross compiler, static programs run under
#            qemu-i386-static, with _FORTIFY_SOURCE=3
#   s390x    big-endian: Debian's s390x-linux-gnu cross compiler, static programs run under
#            qemu-s390x-static
#   libcxx   clang with libc++ (as on macOS and FreeBSD)
#
# GoogleTest is built from Debian's sources (/usr/src/googletest) with each build's own compiler
# and C++ library. Under emulation, CMake runs every test program through qemu and the tests start
# chmtree through it too, so nothing depends on binfmt_misc. Warnings are errors. Exits non-zero
# at the first failure. The builds and the tests take CHMTREE_JOBS jobs (default: the processors).
set -euo pipefail
cd "$(dirname "$0")/.."

gtest_source=${CHMTREE_GTEST_SOURCE:-/usr/src/googletest}
jobs=${CHMTREE_JOBS:-$(nproc)}

fail() {
  echo "builds: FAIL: $*" >&2
  exit 1
}

[ -f "$gtest_source/CMakeLists.txt" ] || fail "no GoogleTest sources in $gtest_source (package googletest)"

for variant in "$@"; do
  build=build-$variant
  env=()
  args=(-DCHMTREE_GTEST_SOURCE="$gtest_source" -DCHMTREE_WERROR=ON)
  case $variant in
    i686)
      command -v i686-linux-gnu-g++ >/dev/null || fail "i686-linux-gnu-g++ is missing (package g++-i686-linux-gnu)"
      command -v qemu-i386-static >/dev/null || fail "qemu-i386-static is missing (package qemu-user-static)"
      args+=(--toolchain cmake/toolchains/i686-linux-gnu.cmake -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=3")
      machine='Intel 80386' ;;
    s390x)
      command -v s390x-linux-gnu-g++ >/dev/null || fail "s390x-linux-gnu-g++ is missing (package g++-s390x-linux-gnu)"
      command -v qemu-s390x-static >/dev/null || fail "qemu-s390x-static is missing (package qemu-user-static)"
      args+=(--toolchain cmake/toolchains/s390x-linux-gnu.cmake)
      machine='IBM S/390' ;;
    libcxx)
      command -v clang++ >/dev/null || fail "clang++ is missing (package clang)"
      # GoogleTest's project enables C as well, so both compilers are clang's.
      env=(CC=clang CXX=clang++)
      args+=(-DCMAKE_CXX_FLAGS="-stdlib=libc++" -DCMAKE_EXE_LINKER_FLAGS="-stdlib=libc++")
      machine='' ;;
    *)
      fail "unknown variant '$variant' (i686, s390x, libcxx)" ;;
  esac

  echo "builds: $variant in $build"
  # A tree configured for another compiler would keep it: configure afresh.
  rm -f "$build/CMakeCache.txt"
  mkdir -p "$build"
  env "${env[@]}" cmake -S . -B "$build" "${args[@]}" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; fail "$variant: configure failed"; }
  cmake --build "$build" -j"$jobs"

  # The programs must really be built for the target, not for this machine. (The output is taken
  # whole first: grep -q in a pipe can end it early, and pipefail would take that for a failure.)
  if [ -n "$machine" ]; then
    kind=$(file "$build/chmtree")
    [[ $kind == *"$machine"* ]] || fail "$variant: $build/chmtree is not an $machine program: $kind"
  else
    libraries=$(ldd "$build/chmtree")
    [[ $libraries == *libc++.so* ]] || fail "$variant: $build/chmtree does not link libc++: $libraries"
  fi
  ctest --test-dir "$build" --output-on-failure -j"$jobs"
done
