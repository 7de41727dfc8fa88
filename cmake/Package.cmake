# cpack: a Debian package of the library, its headers, the CMake package, the
# pkg-config file, the dibdecode tool and its manual page, under /usr.
#
#   cpack --config build/default/CPackConfig.cmake -B build/default/package
#
# The host module stays out: it links against the host's API library, which
# no package provides.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dibdecode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "dibdecode developers <dibdecode@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_PACKAGE_DESCRIPTION "BMP, TGA, Macintosh PICT and GIF decoded by the library's own code, PNG,
JPEG, TIFF and WebP through libpng, libjpeg, libtiff and libwebp, into rows of 8-bit palette indices
or 32-bit blue-green-red-alpha pixels. This package holds the static library
with its headers, CMake package and pkg-config file, and the dibdecode
command-line converter.")
# The tool's shared libraries come from dpkg-shlibdeps; the static library
# needs the development packages of the same libraries to be linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpng-dev, libjpeg-dev, libtiff-dev, zlib1g-dev, liblcms2-dev")
if(DIBDECODE_WEBP)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libwebp-dev")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, pkg-config")
include(CPack)
