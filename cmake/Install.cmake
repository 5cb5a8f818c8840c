# Install rules, in the three components that the Debian packages are made of
# (cmake/Packaging.cmake); `cmake --install BUILD --prefix PREFIX` installs all three:
#
#   runtime      libchmtree1      lib/libchmtree.so.1 and the file it links to
#   development  libchmtree-dev   include/chmtree.h, lib/libchmtree.so, lib/libchmtree.a,
#                                 lib/pkgconfig/chmtree.pc, lib/cmake/chmtree/*.cmake,
#                                 share/man/man3/chmtree.3.gz, the examples
#   command      chmtree          bin/chmtree, share/man/man1/chmtree.1.gz
#
# each with the copyright file and the changelog in share/doc/PACKAGE. "lib" is the lib directory
# of GNUInstallDirs: lib/x86_64-linux-gnu and the like for the prefix /usr on Debian.
#
# Included from the top-level CMakeLists.txt, after the targets are defined.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Directories that the install creates get the usual 0755, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# The package each component becomes, and so the name of its directory in share/doc.
set(CHMTREE_RUNTIME_PACKAGE libchmtree${CHMTREE_SOVERSION})
set(CHMTREE_DEVELOPMENT_PACKAGE libchmtree-dev)
set(CHMTREE_COMMAND_PACKAGE chmtree)

# Debian installs manual pages and changelogs compressed with "gzip -9n": -n leaves out the file
# name and the time stamp, so the same file always gives the same bytes. Where there is no gzip
# the file is installed as it is; man reads either.
find_program(CHMTREE_GZIP gzip)
mark_as_advanced(CHMTREE_GZIP)
# Sets OUT to the file to install for SOURCE: BUILD_DIR/NAME.gz made from it, or SOURCE itself.
function(chmtree_compressed source build_dir out)
  if(NOT CHMTREE_GZIP)
    set(${out} ${source} PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name ${source} NAME)
  set(built ${build_dir}/${name}.gz)
  add_custom_command(
    OUTPUT ${built}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${build_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${build_dir}/${name}
    COMMAND ${CHMTREE_GZIP} -9nf ${build_dir}/${name}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "chmtree_gz_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${built})
  set(${out} ${built} PARENT_SCOPE)
endfunction()

# ---- the command -------------------------------------------------------------------------------

install(TARGETS chmtree RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)

# Installed below a prefix whose lib directory the dynamic loader does not search by itself
# (~/.local, /opt/chmtree, /usr/local before ldconfig has run), the command finds the library
# beside it, relative to where it lies. Below /usr it carries no search path at all.
if(NOT CHMTREE_STATIC_COMMAND AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(CHMTREE_SYSTEM_LIB_DIRS ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CHMTREE_SYSTEM_LIB_DIRS)
    file(RELATIVE_PATH CHMTREE_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(chmtree PROPERTIES INSTALL_RPATH "$ORIGIN/${CHMTREE_BIN_TO_LIB}")
  endif()
endif()

set(CHMTREE_MAN_DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
chmtree_compressed(${PROJECT_SOURCE_DIR}/man/chmtree.1 ${PROJECT_BINARY_DIR}/man CHMTREE_MAN_BUILT)
install(FILES ${CHMTREE_MAN_BUILT} DESTINATION ${CHMTREE_MAN_DESTINATION} COMPONENT command)

# ---- the libraries and the header --------------------------------------------------------------

install(TARGETS chmtree_shared EXPORT chmtreeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS chmtree_static EXPORT chmtreeTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# An install that strips the programs and the shared library (--strip, and the Debian packages)
# takes the debugging information out of the static library too, as Debian does, keeping its
# symbol table; the archive stays free of time stamps and owners.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
        --enable-deterministic-archives
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:chmtree_static>\"
        RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"${CMAKE_STRIP} cannot strip $<TARGET_FILE_NAME:chmtree_static>\")
      endif()
    endif()
  " COMPONENT development)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/chmtree.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

set(CHMTREE_MAN3_DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
chmtree_compressed(${PROJECT_SOURCE_DIR}/man/chmtree.3 ${PROJECT_BINARY_DIR}/man CHMTREE_MAN3_BUILT)
install(FILES ${CHMTREE_MAN3_BUILT} DESTINATION ${CHMTREE_MAN3_DESTINATION} COMPONENT development)
# "man chmtree_read" and the like: every function of the library (the symbols file lists them) has
# a link to the page, as Debian's library packages have.
get_filename_component(CHMTREE_MAN3_NAME ${CHMTREE_MAN3_BUILT} NAME)
string(REPLACE "chmtree.3" "" CHMTREE_MAN3_SUFFIX "${CHMTREE_MAN3_NAME}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/libchmtree1.symbols)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/libchmtree1.symbols CHMTREE_MAN3_FUNCTIONS REGEX "^ chmtree_[a-z0-9_]+@")
set(CHMTREE_MAN3_LINK_DIR ${PROJECT_BINARY_DIR}/man/links)
file(REMOVE_RECURSE ${CHMTREE_MAN3_LINK_DIR})
file(MAKE_DIRECTORY ${CHMTREE_MAN3_LINK_DIR})
set(CHMTREE_MAN3_LINKS)
foreach(line IN LISTS CHMTREE_MAN3_FUNCTIONS)
  string(REGEX REPLACE "^ ([a-z0-9_]+)@.*" "\\1" function "${line}")
  set(link ${CHMTREE_MAN3_LINK_DIR}/${function}.3${CHMTREE_MAN3_SUFFIX})
  file(CREATE_LINK ${CHMTREE_MAN3_NAME} ${link} SYMBOLIC)
  list(APPEND CHMTREE_MAN3_LINKS ${link})
endforeach()
install(FILES ${CHMTREE_MAN3_LINKS} DESTINATION ${CHMTREE_MAN3_DESTINATION} COMPONENT development)

# ---- pkg-config ---------------------------------------------------------------------------------

# What a static link needs beyond libchmtree.a (pkg-config --static): the C++ runtime, which a C
# program's link does not bring, and the threads library where it is one of its own. These are
# the libraries the C++ compiler links by itself, less those every C program gets anyway.
set(CHMTREE_PC_LIBS_PRIVATE ${CMAKE_THREAD_LIBS_INIT})
foreach(lib IN LISTS CMAKE_CXX_IMPLICIT_LINK_LIBRARIES)
  if(lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES OR lib MATCHES "^(c|gcc|gcc_s|gcc_eh)$")
    continue()
  endif()
  if(lib MATCHES "^-" OR IS_ABSOLUTE "${lib}")
    list(APPEND CHMTREE_PC_LIBS_PRIVATE ${lib})
  else()
    list(APPEND CHMTREE_PC_LIBS_PRIVATE -l${lib})
  endif()
endforeach()
list(REMOVE_DUPLICATES CHMTREE_PC_LIBS_PRIVATE)
# The same for the CMake package's static target, as link items.
string(REGEX REPLACE "(^|;)-l" "\\1" CHMTREE_CXX_RUNTIME "${CHMTREE_PC_LIBS_PRIVATE}")
list(JOIN CHMTREE_PC_LIBS_PRIVATE " " CHMTREE_PC_LIBS_PRIVATE)

# chmtree.pc names the prefix it is installed under, which `cmake --install --prefix` may change
# after the build: it is written when the install runs.
set(CHMTREE_PC_BUILT ${PROJECT_BINARY_DIR}/packaging/chmtree.pc)
# The lib and include directories as the file states them: relative to ${prefix} where they are
# below it, as the file's users expect.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(CHMTREE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(CHMTREE_PC_${dir} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"${CHMTREE_PC_LIBDIR}\")
  set(includedir \"${CHMTREE_PC_INCLUDEDIR}\")
  set(version \"${PROJECT_VERSION}\")
  set(libs_private \"${CHMTREE_PC_LIBS_PRIVATE}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/chmtree.pc.in\" \"${CHMTREE_PC_BUILT}\" @ONLY)
" COMPONENT development)
install(FILES ${CHMTREE_PC_BUILT} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# ---- the CMake package --------------------------------------------------------------------------

# find_package(chmtree) gives chmtree::chmtree (the shared library) and chmtree::chmtree_static.
set(CHMTREE_CMAKE_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/chmtree)
install(EXPORT chmtreeTargets NAMESPACE chmtree:: DESTINATION ${CHMTREE_CMAKE_DESTINATION} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/chmtreeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/packaging/chmtreeConfig.cmake
  INSTALL_DESTINATION ${CHMTREE_CMAKE_DESTINATION}
  NO_SET_AND_CHECK_MACRO)
# A later 1.x accepts what asks for an earlier 1.x; a 32-bit build is not taken for a 64-bit one.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/chmtreeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/chmtreeConfig.cmake ${PROJECT_BINARY_DIR}/packaging/chmtreeConfigVersion.cmake
  DESTINATION ${CHMTREE_CMAKE_DESTINATION} COMPONENT development)

# ---- the examples --------------------------------------------------------------------------------

set(CHMTREE_EXAMPLES_DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CHMTREE_DEVELOPMENT_PACKAGE}/examples)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/list.c
  ${PROJECT_SOURCE_DIR}/examples/cat.c
  ${PROJECT_SOURCE_DIR}/examples/toc.c
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/README.md
  DESTINATION ${CHMTREE_EXAMPLES_DESTINATION} COMPONENT development)

# ---- the licence and the changelog, in each package's directory ------------------------------

# Debian wants /usr/share/doc/<package>/copyright in its machine-readable form. It is made from
# LICENSE, so that the two always say the same: the MIT licence, which Debian calls Expat, with
# its text indented one blank and its empty lines written as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE CHMTREE_LICENSE_TEXT)
if(NOT CHMTREE_LICENSE_TEXT MATCHES "Copyright \\(c\\) ([^\n]*)\n")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) YEAR HOLDER\" line")
endif()
set(CHMTREE_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${CHMTREE_LICENSE_TEXT}" "Permission is hereby granted" CHMTREE_LICENSE_START)
string(SUBSTRING "${CHMTREE_LICENSE_TEXT}" ${CHMTREE_LICENSE_START} -1 CHMTREE_LICENSE_BODY)
string(STRIP "${CHMTREE_LICENSE_BODY}" CHMTREE_LICENSE_BODY)
string(REPLACE "\n\n" "\n.\n" CHMTREE_LICENSE_BODY "${CHMTREE_LICENSE_BODY}")
string(REPLACE "\n" "\n " CHMTREE_LICENSE_BODY " ${CHMTREE_LICENSE_BODY}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)

# The changelog of the three packages, which come from one source, so their one history. Its
# newest entry names the version of the packages (deb-check.sh checks that).
chmtree_compressed(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian ${PROJECT_BINARY_DIR}/packaging CHMTREE_CHANGELOG_BUILT)

foreach(component runtime development command)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${CHMTREE_CHANGELOG_BUILT}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CHMTREE_${upper}_PACKAGE} COMPONENT ${component})
endforeach()

# Where things land below the prefix, for the install test.
get_filename_component(name ${CHMTREE_MAN_BUILT} NAME)
set(CHMTREE_MAN_INSTALLED ${CHMTREE_MAN_DESTINATION}/${name})
get_filename_component(name ${CHMTREE_MAN3_BUILT} NAME)
set(CHMTREE_MAN3_INSTALLED ${CHMTREE_MAN3_DESTINATION}/${name})
