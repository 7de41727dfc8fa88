# Sourced by the scripts that build the image libraries from Debian's source
# (build-static-deps.sh, build-fuzz-deps.sh, build-windows-deps.sh): the
# build steps they share. The caller sets $work (sources and logs), $jobs and
# the array $common (the CMake options of every library: toolchain, prefix,
# zlib).

fail() {  # name: the log's tail, then stop
  tail -n 40 "$work/$1.log"
  echo "build of $1 failed" >&2
  exit 1
}

build() {  # name source-dir cmake-options...
  local name="$1" dir="$2"
  shift 2
  echo "Building $name"
  cmake -S "$dir" -B "$work/build-$name" "${common[@]}" "$@" >"$work/$name.log" 2>&1 \
    && cmake --build "$work/build-$name" -j "$jobs" >>"$work/$name.log" 2>&1 \
    && cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 \
    || fail "$name"
}

# lcms2 2.14 builds with autotools or meson; the same sources through CMake,
# so that it gets the caller's toolchain and flags. Its fixed-point
# interpolation overflows int on the tables of hostile profiles (Eval4Inputs:
# a wrong colour, nothing worse), so it is built to wrap there, as it does in
# practice; LCMS2_EXTRA_OPTIONS adds compile options. On Windows its one lock
# is a critical section (no thread library), and without CMS_DLL its
# functions are plain static ones.
build_lcms2() {  # cmake-options...
  cat >"$work/src-lcms2/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.13)
project(lcms2 C)
file(GLOB sources src/*.c)
add_library(lcms2 STATIC ${sources})
target_include_directories(lcms2 PRIVATE include)
target_compile_options(lcms2 PRIVATE -fwrapv ${LCMS2_EXTRA_OPTIONS})
install(TARGETS lcms2 ARCHIVE DESTINATION lib)
install(FILES include/lcms2.h include/lcms2_plugin.h DESTINATION include)
CMAKE
  build lcms2 "$work/src-lcms2" "$@"
}

# libwebp's libraries only (the decoder, the demuxer of animations and
# chunks, the muxer the sample writers use); no tools. Worker threads are
# never used by the decoder here, and on Windows libwebp's threads would
# bring in winpthread, which the DLL does without.
build_libwebp() {  # cmake-options...
  build libwebp "$work/src-libwebp" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
    -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=ON "$@"
}
