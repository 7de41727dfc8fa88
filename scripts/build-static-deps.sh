#!/usr/bin/env bash
# Builds static zlib, libdeflate, libpng, libjpeg-turbo, libtiff, lcms2 and libwebp from
# Debian's source packages, with our fixes (scripts/patches/) applied, into
# one prefix that the static-libs preset links against: the same patched
# libraries as the Windows DLL and the fuzz targets, built plainly (no
# sanitizer, no instrumentation), so that the library, the tool, the host
# module and the tests run on them, and the allocation-failure walk reaches
# into them.
#
#   bash scripts/build-static-deps.sh     prefix: $DIBDECODE_STATIC_DEPS
#                                         (default ~/.cache/dibdecode-static)
#
# Idempotent: a stamp in the prefix names the source versions, the compiler,
# the flags and the hash of this script and of the patches; when it matches,
# nothing is done.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${DIBDECODE_STATIC_DEPS:-$HOME/.cache/dibdecode-static}"
jobs="${DIBDECODE_JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}"
stamp="$prefix/.dibdecode-deps-stamp"
cc="${CC:-cc}"

flags="-O2 -g -fPIC"
packages=(zlib libdeflate libpng1.6 libjpeg-turbo tiff lcms2 libwebp)

. "$repo/scripts/library-patches.sh"
installed="$(dpkg-query -W -f='${Package} ${Version}\n' zlib1g-dev libdeflate-dev libpng-dev libjpeg62-turbo-dev libtiff-dev liblcms2-dev libwebp-dev 2>/dev/null || true)"
key="$( { cat "$0" "$repo/scripts/debian-sources.sh" "$repo/scripts/deps-build.sh"; library_patches_hash; "$cc" --version | head -n1; echo "$flags"; echo "$installed"; } \
  | sha256sum | cut -d' ' -f1)"
if [ -f "$stamp" ] && grep -qx "key $key" "$stamp"; then
  echo "static dependencies up to date in $prefix"
  exit 0
fi

. "$repo/scripts/debian-sources.sh"
. "$repo/scripts/deps-build.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/dibdecode-static-deps.XXXXXX")"
trap 'rm -rf "$work"' EXIT
versions=""
debian_sources "$work" "${packages[@]}"
apply_library_patches "$work" "${packages[@]}"

rm -rf "$prefix"
mkdir -p "$prefix"
export CC="$cc" CFLAGS="$flags"
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
        -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include")

echo "Building zlib"
(cd "$work/src-zlib" && ./configure --static --prefix="$prefix" && make -j "$jobs" libz.a && make install) \
  >"$work/zlib.log" 2>&1 || fail zlib
echo "Building libdeflate"
make -C "$work/src-libdeflate" -j "$jobs" libdeflate.a CC="$CC" CFLAGS="$flags" >"$work/libdeflate.log" 2>&1 \
  && install -m644 "$work/src-libdeflate/libdeflate.a" "$prefix/lib/" \
  && install -m644 "$work/src-libdeflate/libdeflate.h" "$prefix/include/" || fail libdeflate
build libpng "$work/src-libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
build libjpeg-turbo "$work/src-libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DWITH_ARITH_DEC=ON
# With libdeflate for Deflate strips, as Debian builds it: the TIFF files
# the sample writer makes through it are then the default build's, byte for
# byte, and the goldens hold here too.
build libtiff "$work/src-tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
  -Djpeg=ON -Dold-jpeg=ON -Dzlib=ON -Dpixarlog=OFF -Dlibdeflate=ON -Djbig=OFF -Dlzma=OFF -Dzstd=OFF \
  -Dwebp=OFF -Dlerc=OFF -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" \
  -DDeflate_INCLUDE_DIR="$prefix/include" -DDeflate_LIBRARY_RELEASE="$prefix/lib/libdeflate.a"

build_lcms2
build_libwebp

# Static archives only: a shared library left here could be picked up instead.
find "$prefix" \( -name '*.so' -o -name '*.so.*' \) -delete
rm -rf "$prefix/bin" "$prefix/share"

{ echo "key $key"; echo "flags $flags"; "$cc" --version | head -n1; printf '%s' "$versions"; } >"$stamp"
echo "static dependencies built in $prefix:"
printf '%s' "$versions"
