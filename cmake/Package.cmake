# cpack: Debian packages, split as Debian splits a library with a tool:
#
#   dibdecode          the command-line converter and its manual page
#   libdibdecode-dev   the static library, its headers, CMake package and
#                      pkg-config file
#
#   cpack --config build/default/CPackConfig.cmake -B build/default/package
#
# The host module (component host) stays out: it links against the host's
# API library, which no package provides. The tool links the library
# statically, so its package needs only the shared image libraries
# (dpkg-shlibdeps finds them); the development package needs their
# development packages, which linking the static library takes.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dibdecode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's synopsis is the first line of its component's description:
# CPack puts any other summary above it, except its own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
# The project has no public address yet: whoever ships the packages sets
# theirs (lintian's bogus-mail-host until then).
set(DIBDECODE_PACKAGE_CONTACT "dibdecode developers <dibdecode@localhost>" CACHE STRING "Maintainer of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${DIBDECODE_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME dibdecode)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "converter of BMP, TGA, PICT, PNG, JPEG, TIFF, WebP and GIF images
dibdecode decodes BMP, TGA, Macintosh PICT, PNG, JPEG, TIFF, WebP and GIF
files, recognised by their content, as the dibdecode library does for its
host, and writes them as PNG, JPEG, BMP or raw rows, one file or folders of
them on several threads, with thumbnails, orientation and colour management
on request.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libdibdecode-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libpng-dev, libjpeg-dev, libtiff-dev, zlib1g-dev, libdeflate-dev, liblcms2-dev")
if(DIBDECODE_WEBP)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libwebp-dev")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "cmake, pkg-config")
set(CPACK_COMPONENT_DEV_DESCRIPTION "image decoding into device-independent bitmaps (development files)
BMP, TGA, Macintosh PICT and GIF decoded by the library's own code, PNG,
JPEG, TIFF and WebP through libpng, libjpeg, libtiff and libwebp, into rows
of 8-bit palette indices or of 32-bit blue-green-red-alpha pixels. This
package holds the static library with its headers, CMake package and
pkg-config file.")

# Each package's changelog (changelog.gz: the version has no Debian
# revision, so the packages are native ones), compressed at most, without
# a name or time in the gzip header; dated when the build was configured (or
# at SOURCE_DATE_EPOCH).
find_program(DIBDECODE_GZIP gzip)
if(DIBDECODE_GZIP)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(package IN ITEMS dibdecode libdibdecode-dev)
    set(dir ${PROJECT_BINARY_DIR}/package-docs/${package})
    file(MAKE_DIRECTORY ${dir})
    file(WRITE ${dir}/changelog
"${package} (${PROJECT_VERSION}) unstable; urgency=medium

  * Built from the project's sources by CPack.

 -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}
")
    execute_process(COMMAND ${DIBDECODE_GZIP} -9nf ${dir}/changelog)
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/package-docs/dibdecode/changelog.gz COMPONENT tool
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dibdecode)
  install(FILES ${PROJECT_BINARY_DIR}/package-docs/libdibdecode-dev/changelog.gz COMPONENT dev
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libdibdecode-dev)
endif()
include(CPack)
