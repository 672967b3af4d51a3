# SPDX-License-Identifier: BSD-3-Clause
# The Debian package of the program and its tools, made by CPack from the
# install rules: cpack -G DEB in the build folder (packaging/check.sh
# makes and checks it).

set(QUORVEL_MAINTAINER "quorvel maintainers <maintainers@users.noreply.c-seed-8ba90e18.example>"
    CACHE STRING "The Maintainer field of the Debian package and its changelog")

# Debian wants a copyright file and, for a package with no Debian
# revision, a changelog in its format beside it, both under
# /usr/share/doc/quorvel.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(QUORVEL_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${QUORVEL_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${QUORVEL_CHANGELOG}.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${QUORVEL_CHANGELOG}
  DEPENDS ${QUORVEL_CHANGELOG}
  COMMENT "Compressing the package changelog")
add_custom_target(package_changelog ALL DEPENDS ${QUORVEL_CHANGELOG}.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${QUORVEL_CHANGELOG}.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUORVEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small viewer for one 3-D point cloud in a PCD file")
set(CPACK_PACKAGE_DESCRIPTION
"quorvel reads one point cloud from a PCD file through the Point Cloud
Library, prints a four-line summary of it and shows every point in an
OpenGL window, with small axes at the cloud's origin. The mouse turns the
scene and moves it nearer or farther.

quorvel-prep makes any PCD file that the Point Cloud Library reads into
one that quorvel shows: the coordinates as floats, a packed colour or
grey levels, and on request the cloud moved, scaled and turned to fill
the first view upright.

make_cloud writes demo and test clouds of any size.

On the desktop, PCD, PLY and LAS files open in the viewer through
quorvel-prep, with the MIME types, a desktop entry and an icon, and
quorvel-thumbnail draws their thumbnails for file managers.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories 0755 whatever the umask of the one who packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
