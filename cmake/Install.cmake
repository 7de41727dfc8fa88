# cmake --install: the static library with its headers, the dibdecode tool,
# the host module, a CMake package (find_package(dibdecode) gives
# dibdecode::dibdecode) and a pkg-config file. Components: tool (the tool and
# its manual page), dev (the rest but the module), host (the module).
#
# Libraries go to the multiarch folder (lib/x86_64-linux-gnu) wherever the
# system has one, whatever the prefix: GNUInstallDirs picks it only for the
# prefix /usr, and the Debian packages are made from a build for /usr/local.
# Plain "lib" is taken for GNUInstallDirs' default of an earlier configure;
# any other folder given with -DCMAKE_INSTALL_LIBDIR stays.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT WIN32 AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (lib)" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DIBDECODE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/dibdecode)
set(DIBDECODE_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS dibdecode EXPORT dibdecodeTargets COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The public headers only: what a user includes and what those include.
# The glue of the decoders (row converters, the library guards and memory
# sources, the PICT opcode table, the Windows platform header) stays out, so
# a new header is internal until it is listed here. They keep their folders,
# so that users include them as the library's own sources do
# ("framework/TextException.h"), below include/dibdecode, the folder the
# target's include path names.
set(DIBDECODE_PUBLIC_HEADERS
  framework/AutoDetectDecoder.h
  framework/ByteOrder.h
  framework/ByteSource.h
  framework/ImageDecoder.h
  framework/MappedFileSource.h
  framework/TextException.h
  bitmap/BitmapBase.h
  bitmap/DibSection.h
  bitmap/GdiDibBitmap.h
  bitmap/HeaderBitmap.h
  bitmap/MemDibBitmap.h
  bitmap/Orientation.h
  decoders/BmpFileDecoder.h
  decoders/MacPictDecoder.h
  decoders/TargaDecoder.h
  libdecoders/JpegFileDecoder.h
  libdecoders/PngFileDecoder.h
  libdecoders/TiffFileDecoder.h
  decoders/GifFileDecoder.h)
if(DIBDECODE_WEBP)
  list(APPEND DIBDECODE_PUBLIC_HEADERS libdecoders/WebpFileDecoder.h)
endif()
foreach(header IN LISTS DIBDECODE_PUBLIC_HEADERS)
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} COMPONENT dev DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dibdecode/${dir})
endforeach()

if(TARGET dibdecode_tool)
  install(TARGETS dibdecode_tool COMPONENT tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/tools/dibdecode.1.in ${PROJECT_BINARY_DIR}/dibdecode.1 @ONLY)
  # Compressed as Debian installs manual pages: at most, without the name
  # and time in the gzip header, so that two builds give the same bytes.
  find_program(DIBDECODE_GZIP gzip)
  if(DIBDECODE_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/dibdecode.1.gz
      COMMAND ${DIBDECODE_GZIP} -9n -c ${PROJECT_BINARY_DIR}/dibdecode.1 > ${PROJECT_BINARY_DIR}/dibdecode.1.gz
      DEPENDS ${PROJECT_BINARY_DIR}/dibdecode.1
      COMMENT "Compressing the manual page")
    add_custom_target(dibdecode_manpage ALL DEPENDS ${PROJECT_BINARY_DIR}/dibdecode.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/dibdecode.1.gz COMPONENT tool DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${PROJECT_BINARY_DIR}/dibdecode.1 COMPONENT tool DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()
# The module goes beside the library's other files, not on the loader's
# path: a host loads it by its path.
if(TARGET dibfilter)
  # A component of its own: it needs the host's API library, which is not
  # part of this project, so the Debian package leaves it out.
  install(TARGETS dibfilter COMPONENT host
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/dibdecode
    RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/dibdecode
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/dibdecode)
endif()

install(EXPORT dibdecodeTargets COMPONENT dev
  NAMESPACE dibdecode::
  FILE dibdecodeTargets.cmake
  DESTINATION ${DIBDECODE_INSTALL_CMAKEDIR})
# What the package needs besides the libraries every build has.
set(DIBDECODE_PC_EXTRA "")
set(DIBDECODE_CONFIG_WEBP OFF)
if(DIBDECODE_WEBP)
  set(DIBDECODE_PC_EXTRA " libwebp libwebpdemux")
  set(DIBDECODE_CONFIG_WEBP ON)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dibdecodeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dibdecodeConfig.cmake
  INSTALL_DESTINATION ${DIBDECODE_INSTALL_CMAKEDIR})
# 0.x releases may change the interface with every minor version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dibdecodeConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dibdecodeConfig.cmake ${PROJECT_BINARY_DIR}/dibdecodeConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindLibdeflate.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindLCMS2.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindWebP.cmake
  COMPONENT dev DESTINATION ${DIBDECODE_INSTALL_CMAKEDIR})

# The .pc file finds its prefix from where it lies, so that an installation
# under another prefix (cmake --install --prefix) still points at itself.
file(RELATIVE_PATH DIBDECODE_PC_TO_PREFIX "/prefix/${DIBDECODE_INSTALL_PKGCONFIGDIR}" "/prefix")
string(REGEX REPLACE "/$" "" DIBDECODE_PC_TO_PREFIX "${DIBDECODE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/dibdecode.pc.in ${PROJECT_BINARY_DIR}/dibdecode.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dibdecode.pc COMPONENT dev DESTINATION ${DIBDECODE_INSTALL_PKGCONFIGDIR})

include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)
