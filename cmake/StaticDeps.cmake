# The static-libs build links the patched static zlib, libdeflate, libpng,
# libjpeg-turbo and libtiff of scripts/build-static-deps.sh (the same sources
# and patches as the Windows DLL's), not Debian's shared libraries, and
# wraps malloc, calloc and realloc of everything it links so that a failed
# allocation inside a library is counted (framework/AllocationRecord.h).
if(NOT DEFINED DIBDECODE_STATIC_DEPS)
  if(DEFINED ENV{DIBDECODE_STATIC_DEPS})
    set(DIBDECODE_STATIC_DEPS "$ENV{DIBDECODE_STATIC_DEPS}")
  else()
    set(DIBDECODE_STATIC_DEPS "$ENV{HOME}/.cache/dibdecode-static")
  endif()
endif()
set(DIBDECODE_STATIC_DEPS "${DIBDECODE_STATIC_DEPS}" CACHE PATH "Prefix of the patched static image libraries")

foreach(lib IN ITEMS z deflate png16 jpeg tiff)
  if(NOT EXISTS "${DIBDECODE_STATIC_DEPS}/lib/lib${lib}.a")
    message(FATAL_ERROR "${DIBDECODE_STATIC_DEPS}/lib/lib${lib}.a is missing: run scripts/build-static-deps.sh")
  endif()
endforeach()
# Exact files, so that no search can fall back to the shared system builds.
set(ZLIB_LIBRARY "${DIBDECODE_STATIC_DEPS}/lib/libz.a" CACHE FILEPATH "Static zlib" FORCE)
set(ZLIB_INCLUDE_DIR "${DIBDECODE_STATIC_DEPS}/include" CACHE PATH "zlib headers" FORCE)
set(PNG_LIBRARY "${DIBDECODE_STATIC_DEPS}/lib/libpng16.a" CACHE FILEPATH "Static libpng" FORCE)
set(PNG_PNG_INCLUDE_DIR "${DIBDECODE_STATIC_DEPS}/include" CACHE PATH "libpng headers" FORCE)
set(JPEG_LIBRARY "${DIBDECODE_STATIC_DEPS}/lib/libjpeg.a" CACHE FILEPATH "Static libjpeg" FORCE)
set(JPEG_INCLUDE_DIR "${DIBDECODE_STATIC_DEPS}/include" CACHE PATH "libjpeg headers" FORCE)
set(TIFF_LIBRARY "${DIBDECODE_STATIC_DEPS}/lib/libtiff.a" CACHE FILEPATH "Static libtiff" FORCE)
set(TIFF_INCLUDE_DIR "${DIBDECODE_STATIC_DEPS}/include" CACHE PATH "libtiff headers" FORCE)
set(LIBDEFLATE_LIBRARY "${DIBDECODE_STATIC_DEPS}/lib/libdeflate.a" CACHE FILEPATH "Static libdeflate" FORCE)
set(LIBDEFLATE_INCLUDE_DIR "${DIBDECODE_STATIC_DEPS}/include" CACHE PATH "libdeflate headers" FORCE)
set(DIBDECODE_WRAP_ALLOCATOR ON)
