# Cross build for s390x Linux with Debian's s390x-linux-gnu toolchain (package g++-s390x-linux-gnu).
# Programs are linked statically so that qemu-s390x-static (package qemu-user-static) runs them
# without a s390x system root; CMake runs the tests through it, and the tests run chmtree the same way.
#
#   cmake -S . -B build-s390x --toolchain cmake/toolchains/s390x-linux-gnu.cmake -DCHMTREE_GTEST_SOURCE=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(CHMTREE_QEMU qemu-s390x-static)
if(CHMTREE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CHMTREE_QEMU})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
