# Install rules and the Debian package.
#
#   cmake --install BUILD --prefix /usr/local     bin/chmtree, share/man/man1/chmtree.1.gz
#   cd BUILD && cpack -G DEB                       chmtree_<version>-<release>_<arch>.deb
#
# Included from the top-level CMakeLists.txt, after the chmtree target is defined.

include(GNUInstallDirs)

# Directories that the install creates get the usual 0755, whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# ---- the program -------------------------------------------------------------------------------

install(TARGETS chmtree RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- the manual page ---------------------------------------------------------------------------

# Debian installs manual pages compressed with "gzip -9n": -n leaves out the file name and the
# time stamp, so the same page always gives the same bytes. Where there is no gzip the page is
# installed as it is; man reads either.
set(CHMTREE_MAN_SOURCE ${PROJECT_SOURCE_DIR}/man/chmtree.1)
set(CHMTREE_MAN_DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
find_program(CHMTREE_GZIP gzip)
mark_as_advanced(CHMTREE_GZIP)
if(CHMTREE_GZIP)
  set(CHMTREE_MAN_BUILT ${PROJECT_BINARY_DIR}/man/chmtree.1.gz)
  add_custom_command(
    OUTPUT ${CHMTREE_MAN_BUILT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${CHMTREE_MAN_SOURCE} ${PROJECT_BINARY_DIR}/man/chmtree.1
    COMMAND ${CHMTREE_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/chmtree.1
    DEPENDS ${CHMTREE_MAN_SOURCE}
    COMMENT "Compressing the manual page chmtree.1"
    VERBATIM)
  add_custom_target(chmtree_man ALL DEPENDS ${CHMTREE_MAN_BUILT})
else()
  set(CHMTREE_MAN_BUILT ${CHMTREE_MAN_SOURCE})
endif()
install(FILES ${CHMTREE_MAN_BUILT} DESTINATION ${CHMTREE_MAN_DESTINATION})

# Where the page lands below the prefix, for the install test.
get_filename_component(CHMTREE_MAN_INSTALLED_NAME ${CHMTREE_MAN_BUILT} NAME)
set(CHMTREE_MAN_INSTALLED ${CHMTREE_MAN_DESTINATION}/${CHMTREE_MAN_INSTALLED_NAME})

# ---- the licence and the changelog ------------------------------------------------------------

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
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's changelog, compressed the Debian way like the manual page. Its newest entry names
# the version of the package (deb-check.sh checks that).
set(CHMTREE_CHANGELOG_SOURCE ${PROJECT_SOURCE_DIR}/packaging/changelog.Debian)
if(CHMTREE_GZIP)
  set(CHMTREE_CHANGELOG_BUILT ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
  add_custom_command(
    OUTPUT ${CHMTREE_CHANGELOG_BUILT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND ${CMAKE_COMMAND} -E copy ${CHMTREE_CHANGELOG_SOURCE} ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
    COMMAND ${CHMTREE_GZIP} -9nf ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
    DEPENDS ${CHMTREE_CHANGELOG_SOURCE}
    COMMENT "Compressing changelog.Debian"
    VERBATIM)
  add_custom_target(chmtree_changelog ALL DEPENDS ${CHMTREE_CHANGELOG_BUILT})
else()
  set(CHMTREE_CHANGELOG_BUILT ${CHMTREE_CHANGELOG_SOURCE})
endif()
install(FILES ${CHMTREE_CHANGELOG_BUILT} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# What lintian is told to pass over, each with the reason in the file.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME chmtree)

# ---- the Debian package ------------------------------------------------------------------------

# A packager who builds the package for others puts their own name and address here.
set(CHMTREE_MAINTAINER "The chmtree developers <chmtree@users.noreply.example>"
    CACHE STRING "Maintainer field of the Debian package: \"Name <address>\"")
set(CHMTREE_DEB_RELEASE "1" CACHE STRING "Debian revision of the package (the part after the \"-\")")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "chmtree")
set(CPACK_PACKAGE_VENDOR "The chmtree developers")
set(CPACK_PACKAGE_CONTACT "${CHMTREE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VERSION_MAJOR "${PROJECT_VERSION_MAJOR}")
set(CPACK_PACKAGE_VERSION_MINOR "${PROJECT_VERSION_MINOR}")
set(CPACK_PACKAGE_VERSION_PATCH "${PROJECT_VERSION_PATCH}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack a Compiled HTML Help (.chm) file into a directory tree")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Debian ships programs without their symbol tables.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "chmtree")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CHMTREE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CHMTREE_DEB_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The extended description; CPack puts the summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"chmtree writes every page, picture and other object of a Microsoft Compiled
HTML Help file (.chm) into a new directory, keeping the folders of the help
file. It decodes the LZX compression of help files itself, without any
other library for the format.")
# Depends: worked out from the libraries the program links (libc, libstdc++, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# chmtree_1.0.0-1_amd64.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
