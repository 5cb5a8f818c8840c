# Cross build for i686 Linux with Debian's i686-linux-gnu toolchain (package g++-i686-linux-gnu).
# Programs are linked statically so that qemu-i386-static (package qemu-user-static) runs them
# without a i686 system root; CMake runs the tests through it, and the tests run chmtree the same way.
#
#   cmake -S . -B build-i686 --toolchain cmake/toolchains/i686-linux-gnu.cmake -DCHMTREE_GTEST_SOURCE=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(CHMTREE_QEMU qemu-i386-static)
if(CHMTREE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CHMTREE_QEMU})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
