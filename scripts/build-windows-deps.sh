#!/usr/bin/env bash
# Builds static 32-bit Windows libraries of libpng, libjpeg-turbo (SIMD,
# arithmetic decoding), libtiff (JPEG, old-style JPEG, Deflate), libdeflate,
# lcms2 (colour management), libwebp and Google Benchmark (for the benchmarks under Wine) from Debian's source
# packages into one prefix, for the mingw-w64 build of the module. Installs
# the cross toolchain and Wine first when they are missing.
#
#   bash scripts/build-windows-deps.sh       prefix: $DIBDECODE_WIN_DEPS
#                                            (default ~/.cache/dibdecode-win32)
#
# Our fixes of the libraries (scripts/patches/) are applied over Debian's.
# Idempotent: a stamp in the prefix names the source versions and the hash of
# this script, of the toolchain file and of the patches; when it matches,
# nothing is done.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
toolchain="$repo/cmake/mingw-i686.cmake"
prefix="${DIBDECODE_WIN_DEPS:-$HOME/.cache/dibdecode-win32}"
jobs="${DIBDECODE_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"
sysroot=/usr/i686-w64-mingw32
stamp="$prefix/.dibdecode-deps-stamp"

. "$repo/scripts/library-patches.sh"
key="$( { cat "$0" "$repo/scripts/debian-sources.sh" "$repo/scripts/deps-build.sh" "$toolchain"; library_patches_hash; } | sha256sum | cut -d' ' -f1)"
if [ -f "$stamp" ] && grep -qx "key $key" "$stamp"; then
  echo "Windows dependencies up to date in $prefix"
  exit 0
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- packages -------------------------------------------------------------
need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
[ -f "$sysroot/lib/libz.a" ] || need+=(libz-mingw-w64-dev)
command -v nasm >/dev/null || need+=(nasm)
command -v wine >/dev/null || need+=(wine)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
command -v dpkg-source >/dev/null || need+=(dpkg-dev)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing ${need[*]}"
  as_root dpkg --add-architecture i386
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# --- sources --------------------------------------------------------------
. /etc/os-release
suite="${VERSION_CODENAME:-bookworm}"
work="$(mktemp -d "${TMPDIR:-/tmp}/dibdecode-win-deps.XXXXXX")"
chmod 755 "$work"  # apt downloads as _apt when it can
trap 'rm -rf "$work"' EXIT
cd "$work"

packages=(libpng1.6 libjpeg-turbo tiff libdeflate lcms2 libwebp benchmark)
. "$repo/scripts/debian-sources.sh"
. "$repo/scripts/deps-build.sh"
versions=""
debian_sources "$work" "${packages[@]}"
apply_library_patches "$work" "${packages[@]}"

# --- builds ---------------------------------------------------------------
rm -rf "$prefix"
mkdir -p "$prefix"
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DDIBDECODE_WIN_DEPS="$prefix"
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF
        -DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include")
# The SSE2 row filters, compiled because the toolchain file targets SSE2.
# libpng 1.6.39's CMake file takes only "86" or "i86" for x86 (its pattern
# is ^i?86), not i686: widen the pattern.
sed -i 's/MATCHES "\^i?86"/MATCHES "^i?[3-6]?86"/' "$work/src-libpng1.6/CMakeLists.txt"
build libpng "$work/src-libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_INTEL_SSE=on
# grep reads the whole listing: with pipefail, grep -q quitting at the first
# match would let nm die of SIGPIPE and fail the check at random.
i686-w64-mingw32-nm "$prefix/lib/libpng.a" 2>/dev/null | grep -c png_read_filter_row_avg3_sse2 >/dev/null \
  || { echo "libpng was built without its SSE2 filters" >&2; exit 1; }
build libjpeg-turbo "$work/src-libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DWITH_ARITH_DEC=ON
build libtiff "$work/src-tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
  -Djpeg=ON -Dold-jpeg=ON -Dzlib=ON -Dpixarlog=OFF -Dlibdeflate=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF \
  -Dwebp=OFF -Dlerc=OFF -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a"
# libdeflate 1.14 comes with a Makefile only: the same library through CMake,
# so that it gets the toolchain's flags like the others.
cat >"$work/src-libdeflate/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.13)
project(libdeflate C)
file(GLOB sources lib/*.c lib/*/*.c)
add_library(deflate STATIC ${sources})
target_include_directories(deflate PRIVATE .)
install(TARGETS deflate ARCHIVE DESTINATION lib)
install(FILES libdeflate.h DESTINATION include)
EOF
build libdeflate "$work/src-libdeflate"
build_lcms2
build_libwebp -DWEBP_USE_THREAD=OFF
# Debian's patches take the version from the command line, as its rules do.
build benchmark "$work/src-benchmark" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
  -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF \
  -DGIT_VERSION="$(sed -n 's/^benchmark \([0-9.]*\).*/\1/p' <<<"$versions")"

# Only static archives belong here: an import library found later would make
# the module depend on a DLL.
find "$prefix" -name '*.dll.a' -delete
rm -rf "$prefix/bin" "$prefix/share/man" "$prefix/share/doc"

{ echo "key $key"; printf '%s' "$versions"; } >"$stamp"
echo "Windows dependencies built in $prefix:"
printf '%s' "$versions"
