# The fuzz targets link static builds of zlib, libdeflate, libpng,
# libjpeg-turbo, libtiff and lcms2 made with the same sanitizer and coverage flags as
# our code (scripts/build-fuzz-deps.sh): the fuzzer is otherwise blind inside
# the code that a hostile PNG, JPEG or TIFF file meets first, and the
# sanitizers do not see an overflow there.
if(NOT DEFINED DIBDECODE_FUZZ_DEPS)
  if(DEFINED ENV{DIBDECODE_FUZZ_DEPS})
    set(DIBDECODE_FUZZ_DEPS "$ENV{DIBDECODE_FUZZ_DEPS}")
  else()
    set(DIBDECODE_FUZZ_DEPS "$ENV{HOME}/.cache/dibdecode-fuzz")
  endif()
endif()
set(DIBDECODE_FUZZ_DEPS "${DIBDECODE_FUZZ_DEPS}" CACHE PATH "Prefix of the instrumented static image libraries for the fuzz targets")

set(webp_libs)
if(DIBDECODE_WEBP)
  set(webp_libs webp webpdemux webpmux)
endif()
foreach(lib IN ITEMS z deflate png16 jpeg tiff lcms2 ${webp_libs})
  if(NOT EXISTS "${DIBDECODE_FUZZ_DEPS}/lib/lib${lib}.a")
    message(FATAL_ERROR "${DIBDECODE_FUZZ_DEPS}/lib/lib${lib}.a is missing: run scripts/build-fuzz-deps.sh "
                        "(or configure with -DDIBDECODE_FUZZ_SYSTEM_LIBS=ON for the system's uninstrumented libraries)")
  endif()
endforeach()
# Exact files, so that no search can fall back to the shared system builds.
set(ZLIB_LIBRARY "${DIBDECODE_FUZZ_DEPS}/lib/libz.a" CACHE FILEPATH "Instrumented static zlib" FORCE)
set(ZLIB_INCLUDE_DIR "${DIBDECODE_FUZZ_DEPS}/include" CACHE PATH "zlib headers" FORCE)
set(PNG_LIBRARY "${DIBDECODE_FUZZ_DEPS}/lib/libpng16.a" CACHE FILEPATH "Instrumented static libpng" FORCE)
set(PNG_PNG_INCLUDE_DIR "${DIBDECODE_FUZZ_DEPS}/include" CACHE PATH "libpng headers" FORCE)
set(JPEG_LIBRARY "${DIBDECODE_FUZZ_DEPS}/lib/libjpeg.a" CACHE FILEPATH "Instrumented static libjpeg" FORCE)
set(JPEG_INCLUDE_DIR "${DIBDECODE_FUZZ_DEPS}/include" CACHE PATH "libjpeg headers" FORCE)
set(TIFF_LIBRARY "${DIBDECODE_FUZZ_DEPS}/lib/libtiff.a" CACHE FILEPATH "Instrumented static libtiff" FORCE)
set(TIFF_INCLUDE_DIR "${DIBDECODE_FUZZ_DEPS}/include" CACHE PATH "libtiff headers" FORCE)
set(LIBDEFLATE_LIBRARY "${DIBDECODE_FUZZ_DEPS}/lib/libdeflate.a" CACHE FILEPATH "Instrumented static libdeflate" FORCE)
set(LIBDEFLATE_INCLUDE_DIR "${DIBDECODE_FUZZ_DEPS}/include" CACHE PATH "libdeflate headers" FORCE)
set(LCMS2_LIBRARY "${DIBDECODE_FUZZ_DEPS}/lib/liblcms2.a" CACHE FILEPATH "Instrumented static lcms2" FORCE)
set(LCMS2_INCLUDE_DIR "${DIBDECODE_FUZZ_DEPS}/include" CACHE PATH "lcms2 headers" FORCE)
set(WEBP_LIBRARY "${DIBDECODE_FUZZ_DEPS}/lib/libwebp.a" CACHE FILEPATH "Instrumented static libwebp" FORCE)
set(WEBPDEMUX_LIBRARY "${DIBDECODE_FUZZ_DEPS}/lib/libwebpdemux.a" CACHE FILEPATH "Instrumented static libwebpdemux" FORCE)
set(WEBPMUX_LIBRARY "${DIBDECODE_FUZZ_DEPS}/lib/libwebpmux.a" CACHE FILEPATH "Instrumented static libwebpmux" FORCE)
set(WEBP_INCLUDE_DIR "${DIBDECODE_FUZZ_DEPS}/include" CACHE PATH "libwebp headers" FORCE)
