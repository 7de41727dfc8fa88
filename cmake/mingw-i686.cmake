# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread model)
# and the static libraries that scripts/build-windows-deps.sh puts into
# DIBDECODE_WIN_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(DIBDECODE_MINGW_TRIPLET i686-w64-mingw32)
# The posix variant everywhere: GoogleTest needs std::mutex, and mixing the
# two variants would mix two libstdc++ builds.
set(CMAKE_C_COMPILER ${DIBDECODE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DIBDECODE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DIBDECODE_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${DIBDECODE_MINGW_TRIPLET}-dlltool)

if(NOT DEFINED DIBDECODE_WIN_DEPS)
  if(DEFINED ENV{DIBDECODE_WIN_DEPS})
    set(DIBDECODE_WIN_DEPS "$ENV{DIBDECODE_WIN_DEPS}")
  else()
    set(DIBDECODE_WIN_DEPS "$ENV{HOME}/.cache/dibdecode-win32")
  endif()
endif()
set(DIBDECODE_WIN_DEPS "${DIBDECODE_WIN_DEPS}" CACHE PATH "Prefix of the static Windows builds of libpng, libjpeg-turbo and libtiff")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DIBDECODE_WIN_DEPS)

set(DIBDECODE_MINGW_SYSROOT /usr/${DIBDECODE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${DIBDECODE_MINGW_SYSROOT} ${DIBDECODE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Given a search path alone, FindZLIB prefers the import library, and the
# module would then need zlib1.dll beside it.
set(ZLIB_LIBRARY ${DIBDECODE_MINGW_SYSROOT}/lib/libz.a CACHE FILEPATH "Static zlib")
set(ZLIB_INCLUDE_DIR ${DIBDECODE_MINGW_SYSROOT}/include CACHE PATH "zlib headers")

# No run-time DLLs: libgcc, libstdc++ and winpthread all linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
