# Finds libwebp (Debian's libwebp-dev ships pkg-config files; the static
# builds of scripts/build-*-deps.sh install beside them) and gives the
# imported targets WebP::webp (decoder and encoder), WebP::demux and, where
# it is installed, WebP::mux.
find_path(WEBP_INCLUDE_DIR webp/decode.h)
find_library(WEBP_LIBRARY NAMES webp libwebp)
find_library(WEBPDEMUX_LIBRARY NAMES webpdemux libwebpdemux)
find_library(WEBPMUX_LIBRARY NAMES webpmux libwebpmux)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(WebP REQUIRED_VARS WEBP_LIBRARY WEBPDEMUX_LIBRARY WEBP_INCLUDE_DIR)
if(WebP_FOUND AND NOT TARGET WebP::webp)
  add_library(WebP::webp UNKNOWN IMPORTED)
  set_target_properties(WebP::webp PROPERTIES
    IMPORTED_LOCATION "${WEBP_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${WEBP_INCLUDE_DIR}")
  if(NOT WIN32)
    # A static libwebp needs the maths library (and threads, in glibc itself).
    set_property(TARGET WebP::webp PROPERTY INTERFACE_LINK_LIBRARIES m)
  endif()
  add_library(WebP::demux UNKNOWN IMPORTED)
  set_target_properties(WebP::demux PROPERTIES
    IMPORTED_LOCATION "${WEBPDEMUX_LIBRARY}"
    INTERFACE_LINK_LIBRARIES WebP::webp)
  if(WEBPMUX_LIBRARY)
    add_library(WebP::mux UNKNOWN IMPORTED)
    set_target_properties(WebP::mux PROPERTIES
      IMPORTED_LOCATION "${WEBPMUX_LIBRARY}"
      INTERFACE_LINK_LIBRARIES WebP::webp)
  endif()
endif()
mark_as_advanced(WEBP_INCLUDE_DIR WEBP_LIBRARY WEBPDEMUX_LIBRARY WEBPMUX_LIBRARY)
