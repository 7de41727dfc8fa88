#!/usr/bin/env bash
# Builds static zlib, libdeflate, libpng, libjpeg-turbo, libtiff, lcms2
# (which parses the hostile ICC profiles of colour-managed decodes) and libwebp from
# Debian's source packages with clang, AddressSanitizer, UBSan and libFuzzer's coverage
# instrumentation, into one prefix that the fuzz preset links against: the
# fuzzer then sees, and the sanitizers check, the code inside the libraries.
#
#   bash scripts/build-fuzz-deps.sh      prefix: $DIBDECODE_FUZZ_DEPS
#                                        (default ~/.cache/dibdecode-fuzz)
#
# libjpeg-turbo keeps its SIMD assembly, which carries no instrumentation:
# the C routines it replaces (IDCT, colour conversion) add almost no edges,
# and the fuzzer runs nearly twice as fast with it. JSIMD_FORCENONE=1 in the
# environment makes the same build take the C routines;
# DIBDECODE_FUZZ_JPEG_SIMD=OFF builds without the assembly.
# The decode loops are built without comparison tracing (scripts/fuzz-cc.sh).
# Our fixes of the libraries (scripts/patches/) are applied over Debian's.
# Idempotent: a stamp in the prefix names the source versions, the compiler,
# the flags and the hash of this script and of the patches; when it matches,
# nothing is done.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${DIBDECODE_FUZZ_DEPS:-$HOME/.cache/dibdecode-fuzz}"
jobs="${DIBDECODE_JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}"
jpeg_simd="${DIBDECODE_FUZZ_JPEG_SIMD:-ON}"
stamp="$prefix/.dibdecode-deps-stamp"

# The flags of the project's own code in the fuzz preset.
flags="-O2 -g -fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
packages=(zlib libdeflate libpng1.6 libjpeg-turbo tiff lcms2 libwebp)

# The installed development packages stand for the suite's source versions,
# so the stamp can be checked before anything is downloaded.
installed="$(dpkg-query -W -f='${Package} ${Version}\n' zlib1g-dev libdeflate-dev libpng-dev libjpeg62-turbo-dev libtiff-dev liblcms2-dev libwebp-dev 2>/dev/null || true)"
. "$repo/scripts/library-patches.sh"
key="$( { cat "$0" "$repo/scripts/debian-sources.sh" "$repo/scripts/deps-build.sh" "$repo/scripts/fuzz-cc.sh"; library_patches_hash; clang --version | head -n1; echo "$flags simd=$jpeg_simd"; echo "$installed"; } \
  | sha256sum | cut -d' ' -f1)"
if [ -f "$stamp" ] && grep -qx "key $key" "$stamp"; then
  echo "fuzz dependencies up to date in $prefix"
  exit 0
fi

. "$repo/scripts/debian-sources.sh"
. "$repo/scripts/deps-build.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/dibdecode-fuzz-deps.XXXXXX")"
trap 'rm -rf "$work"' EXIT
versions=""
debian_sources "$work" "${packages[@]}"
apply_library_patches "$work" "${packages[@]}"

rm -rf "$prefix"
mkdir -p "$prefix"
export CC="$repo/scripts/fuzz-cc.sh" CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="-fsanitize=address,undefined"
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
        -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include")
log() { echo "Building $1"; }

log zlib
(cd "$work/src-zlib" && ./configure --static --prefix="$prefix" && make -j "$jobs" libz.a && make install) \
  >"$work/zlib.log" 2>&1 || fail zlib
log libdeflate
make -C "$work/src-libdeflate" -j "$jobs" libdeflate.a CC="$CC" CFLAGS="$flags" >"$work/libdeflate.log" 2>&1 \
  && install -m644 "$work/src-libdeflate/libdeflate.a" "$prefix/lib/" \
  && install -m644 "$work/src-libdeflate/libdeflate.h" "$prefix/include/" || fail libdeflate
build libpng "$work/src-libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
build libjpeg-turbo "$work/src-libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_SIMD="$jpeg_simd" -DREQUIRE_SIMD="$jpeg_simd" -DWITH_ARITH_DEC=ON
build libtiff "$work/src-tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
  -Djpeg=ON -Dold-jpeg=ON -Dzlib=ON -Dpixarlog=OFF -Dlibdeflate=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF \
  -Dwebp=OFF -Dlerc=OFF -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a"
# UBSan would stop at the overflow that lcms2 is built to wrap at.
build_lcms2 -DLCMS2_EXTRA_OPTIONS=-fno-sanitize=signed-integer-overflow
build_libwebp

# Static archives only: a shared library left here could be picked up instead.
find "$prefix" \( -name '*.so' -o -name '*.so.*' \) -delete
rm -rf "$prefix/bin" "$prefix/share"

{ echo "key $key"; echo "flags $flags"; echo "jpeg-simd $jpeg_simd"; clang --version | head -n1; printf '%s' "$versions"; } >"$stamp"
echo "fuzz dependencies built in $prefix:"
printf '%s' "$versions"
