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

# Floating point in SSE2 registers, for the module and (through this file)
# the static libraries. x87 arithmetic rounds to the precision the x87
# control word asks for, and that word belongs to the host: with it, the
# same image decoded differently under 0x27F, 0x37F and 0x07F. SSE2 also lets
# libpng compile its SSE2 row filters. Every x86 CPU since 2003 has it, and
# so does every CPU that runs Windows 8 or later. With SSE on, this
# compiler realigns the stack where a function needs 16 bytes
# (-mstackrealign), so a host that calls with 4-byte alignment is fine.
set(DIBDECODE_WIN_ARCH_FLAGS "-msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${DIBDECODE_WIN_ARCH_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${DIBDECODE_WIN_ARCH_FLAGS}")

# No run-time DLLs: libgcc and libstdc++ linked in (the DLL brings its own
# thread support instead of winpthread, see host/win32/ThreadSupport.cpp).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
