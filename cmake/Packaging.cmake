# The Debian packages, one for each install component (cmake/Install.cmake):
#
#   cd BUILD && cpack -G DEB     libchmtree1_<version>-<release>_<arch>.deb      the shared library
#                                libchmtree-dev_<version>-<release>_<arch>.deb   what a program is built with
#                                chmtree_<version>-<release>_<arch>.deb          the command
#
# BUILD must be configured with -DCMAKE_INSTALL_PREFIX=/usr, so that the libraries land in the
# multiarch directory (/usr/lib/x86_64-linux-gnu) and the command carries no search path for them.
# Included from the top-level CMakeLists.txt, after cmake/Install.cmake.

# A packager who builds the packages for others puts their own name and address here.
set(CHMTREE_MAINTAINER "The chmtree developers <chmtree@users.noreply.example>"
    CACHE STRING "Maintainer field of the Debian packages: \"Name <address>\"")
set(CHMTREE_DEB_RELEASE "1" CACHE STRING "Debian revision of the packages (the part after the \"-\")")
set(CHMTREE_DEB_VERSION "${PROJECT_VERSION}-${CHMTREE_DEB_RELEASE}")

# The symbols file states, for each function of the library, the version that brought it. A
# program's package needs the library at the newest of these (as dpkg-shlibdeps finds it from
# the file for the functions the program calls; the command calls nearly all of them).
set(CHMTREE_SYMBOLS_FILE ${PROJECT_SOURCE_DIR}/packaging/${CHMTREE_RUNTIME_PACKAGE}.symbols)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CHMTREE_SYMBOLS_FILE})
file(STRINGS ${CHMTREE_SYMBOLS_FILE} CHMTREE_SYMBOL_LINES REGEX "^ [^ ]+ [0-9]")
set(CHMTREE_SYMBOLS_NEWEST 0)
foreach(line IN LISTS CHMTREE_SYMBOL_LINES)
  string(REGEX REPLACE "^ [^ ]+ ([^ ]+).*" "\\1" version "${line}")
  if(version VERSION_GREATER CHMTREE_SYMBOLS_NEWEST)
    set(CHMTREE_SYMBOLS_NEWEST ${version})
  endif()
endforeach()
if(CHMTREE_SYMBOLS_NEWEST VERSION_GREATER PROJECT_VERSION)
  message(FATAL_ERROR "${CHMTREE_SYMBOLS_FILE} names version ${CHMTREE_SYMBOLS_NEWEST}, newer than ${PROJECT_VERSION}")
endif()

# Control files of the library's package: the symbols file, shlibs (the dependency for tools that
# read no symbols file), and the trigger that has ldconfig update its cache after an install or a
# removal.
set(CHMTREE_CONTROL_DIR ${PROJECT_BINARY_DIR}/packaging/${CHMTREE_RUNTIME_PACKAGE})
configure_file(${CHMTREE_SYMBOLS_FILE} ${CHMTREE_CONTROL_DIR}/symbols COPYONLY)
file(WRITE ${CHMTREE_CONTROL_DIR}/shlibs
     "libchmtree ${CHMTREE_SOVERSION} ${CHMTREE_RUNTIME_PACKAGE} (>= ${CHMTREE_SYMBOLS_NEWEST})\n")
file(WRITE ${CHMTREE_CONTROL_DIR}/triggers "activate-noawait ldconfig\n")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "chmtree")
set(CPACK_PACKAGE_VENDOR "The chmtree developers")
set(CPACK_PACKAGE_CONTACT "${CHMTREE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VERSION_MAJOR "${PROJECT_VERSION_MAJOR}")
set(CPACK_PACKAGE_VERSION_MINOR "${PROJECT_VERSION_MINOR}")
set(CPACK_PACKAGE_VERSION_PATCH "${PROJECT_VERSION_PATCH}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Debian ships programs and shared libraries without their symbol tables.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development command)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CHMTREE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CHMTREE_DEB_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The three packages come from one source, whose changelog they carry.
set(CPACK_DEBIAN_PACKAGE_SOURCE "chmtree")
# libchmtree1_1.3.0-1_amd64.deb, ...
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description's first line is the package's synopsis. CPack would put one summary above all
# three unless it is its own default, which it then leaves out.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${CHMTREE_RUNTIME_PACKAGE}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"library to read Compiled HTML Help (.chm) files
libchmtree lists the objects of a Microsoft Compiled HTML Help file (.chm),
finds them by name, reads any of them, whole or in part, and extracts all of
them into a directory tree. It decodes the LZX compression of help files
itself, is safe on damaged and hostile files, and names every object whose
bytes cannot be had.
.
This package holds the shared library.")
# Depends: the C and C++ runtime libraries it links, as dpkg-shlibdeps finds them; it is run when
# cpack runs, by cmake/DebRuntimeDepends.cmake, not by CPack itself, which would also add calls
# of ldconfig to maintainer scripts of the package (where Debian wants the trigger alone).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CHMTREE_RUNTIME_DEPENDS_SCRIPT ${PROJECT_BINARY_DIR}/packaging/DebRuntimeDepends.cmake)
file(GENERATE OUTPUT ${CHMTREE_RUNTIME_DEPENDS_SCRIPT}
  INPUT ${PROJECT_SOURCE_DIR}/cmake/DebRuntimeDepends.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CHMTREE_RUNTIME_DEPENDS_SCRIPT})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CHMTREE_CONTROL_DIR}/symbols ${CHMTREE_CONTROL_DIR}/shlibs ${CHMTREE_CONTROL_DIR}/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${CHMTREE_DEVELOPMENT_PACKAGE}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"development files of libchmtree, to read .chm files
libchmtree lists the objects of a Microsoft Compiled HTML Help file (.chm),
finds them by name, reads any of them, whole or in part, and extracts all of
them into a directory tree.
.
This package holds the C header, the static library, the files that
pkg-config and CMake's find_package read, the manual page chmtree(3) and two
example programs.")
# The link libchmtree.so and the header are only right with the library of the same build.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${CHMTREE_RUNTIME_PACKAGE} (= ${CHMTREE_DEB_VERSION})")

set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME "${CHMTREE_COMMAND_PACKAGE}")
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_COMMAND_DESCRIPTION
"unpack a Compiled HTML Help (.chm) file into a directory tree
chmtree writes every page, picture and other object of a Microsoft Compiled
HTML Help file (.chm) into a new directory, keeping the folders of the help
file. It decodes the LZX compression of help files itself, without any
other library for the format.")
# Depends: libchmtree1 at the version its symbols file gives, and what dpkg-shlibdeps finds for
# the other libraries. The library is found in its own package's tree; having no dependency
# information there is not an error (the dependency on it is the one given here).
# A command linked with the static library (CHMTREE_STATIC_COMMAND) needs neither.
set(CPACK_DEBIAN_COMMAND_PACKAGE_SHLIBDEPS ON)
if(NOT CHMTREE_STATIC_COMMAND)
  set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS "${CHMTREE_RUNTIME_PACKAGE} (>= ${CHMTREE_SYMBOLS_NEWEST})")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
endif()

include(CPack)
