#!/usr/bin/env bash
# Checks of a finished build that ctest does not cover: the host module shows
# only its three entry points, and the installed package works for its users
# (a CMake project through find_package, a one-file program through the plain
# pkg-config form), both decoding a sample to the size the dibdecode tool
# reports; then the same from the two Debian packages that cpack makes (the
# tool, libdibdecode-dev), unpacked with dpkg-deb -x (no root, no chroot),
# after apt-get has checked, as a dry run, that their dependencies resolve,
# and lintian has found nothing but the tags docs/INSTALL.md explains.
#
#   bash scripts/host-checks.sh BUILD_DIR     (e.g. build/default)
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 64; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "host-checks: FAIL: $*" >&2; exit 1; }
ok() { echo "host-checks: $*"; }

cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$cxx" ] || cxx=c++
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"
bash "$root/scripts/bootstrap.sh" lintian

# --- the module's dynamic symbols
module="$build/host/posix/dibfilter.so"
[ -f "$module" ] || fail "no module at $module"
exported=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$exported" = "initModule initModuleEx quitModule " ] || fail "the module exports: $exported"
for sym in AddImageFilter RemoveImageFilter; do
  nm -D --undefined-only "$module" | awk '{print $NF}' | grep -x "$sym" >/dev/null || fail "the module does not import $sym"
done
readelf -d "$module" | grep 'NEEDED.*\[librkapi\.so\]' >/dev/null || fail "the module does not link against librkapi.so"
ok "module exports exactly initModule, initModuleEx, quitModule and imports the host API"

# --- install into a temporary prefix
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; fail "cmake --install"; }
for f in bin/dibdecode share/man/man1/dibdecode.1.gz "$libdir/libdibdecode.a" "$libdir/pkgconfig/dibdecode.pc" \
         include/dibdecode/framework/TextException.h include/dibdecode/framework/AutoDetectDecoder.h \
         include/dibdecode/bitmap/MemDibBitmap.h include/dibdecode/bitmap/GdiDibBitmap.h \
         include/dibdecode/decoders/BmpFileDecoder.h include/dibdecode/libdecoders/PngFileDecoder.h; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for f in libdibdecode.a dibfilter.so dibdecodeConfig.cmake dibdecodeConfigVersion.cmake dibdecode.pc; do
  [ -n "$(find "$prefix" -name "$f" -print -quit)" ] || fail "not installed: $f"
done
pcdir=$(dirname "$(find "$prefix" -name dibdecode.pc -print -quit)")
ok "installed into a temporary prefix"

# --- only the public headers, each complete on its own
for f in convert/RowConvert.h convert/RowConvertPortable.h decoders/MacPictOpcodes.h libdecoders/TiffMemory.h libdecoders/JpegMemorySource.h \
         libdecoders/LibraryGuard.h framework/WindowsPlatform.h framework/SettingsLock.h; do
  [ ! -e "$prefix/include/dibdecode/$f" ] || fail "an internal header is installed: $f"
done
headers=0
while IFS= read -r h; do
  rel=${h#"$prefix/include/dibdecode/"}
  echo "#include \"$rel\"" | "$cxx" -std=c++20 -fsyntax-only -x c++ -I"$prefix/include/dibdecode" - \
    || fail "the installed $rel does not compile on its own"
  headers=$((headers + 1))
done < <(find "$prefix/include/dibdecode" -name '*.h' | sort)
[ "$headers" -gt 0 ] || fail "no headers installed"
ok "$headers installed headers, each compiling on its own, none of them internal"

# --- a sample the installed tool decodes, and the size it reports
tool="$prefix/bin/dibdecode"
sample= size=
for f in "$build"/samples/*; do
  [ -f "$f" ] || continue
  if line=$("$tool" --info "$f" 2>/dev/null); then
    w=$(sed -n 's/.*width=\([0-9]*\).*/\1/p' <<<"$line")
    h=$(sed -n 's/.*height=\([0-9]*\).*/\1/p' <<<"$line")
    sample=$f size="${w}x${h}"
    break
  fi
done
[ -n "$sample" ] || fail "no sample in $build/samples that the installed dibdecode decodes"

# --- a CMake project through find_package(dibdecode)
consumer="$tmp/consumer"
cmake -S "$root/tests/consumer" -B "$consumer" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/consumer.log" 2>&1 \
  || { cat "$tmp/consumer.log" >&2; fail "configuring the consumer project"; }
cmake --build "$consumer" >>"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log" >&2; fail "building the consumer project"; }
got=$("$consumer/dibdecode_consumer" "$sample") || fail "the CMake consumer failed on $sample"
[ "$got" = "$size" ] || fail "the CMake consumer says $got for $sample, dibdecode says $size"
ok "CMake consumer: $(basename "$sample") is $got"

# --- one file through pkg-config, as users write it: the library is static,
# so its image libraries are plain requirements
export PKG_CONFIG_PATH="$pcdir"
webp_requires=""
grep -qx 'DIBDECODE_WEBP:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && webp_requires="libwebp libwebpdemux "
[ "$(pkg-config --print-requires dibdecode | awk '{print $1}' | sort | tr '\n' ' ')" = "lcms2 libdeflate libjpeg libpng libtiff-4 ${webp_requires}zlib " ] \
  || fail "dibdecode.pc requires: $(pkg-config --print-requires dibdecode | tr '\n' ' ')"
# shellcheck disable=SC2046
"$cxx" -std=c++20 -O1 "$root/tests/consumer/main.cpp" -o "$tmp/pc-consumer" \
  $(pkg-config --cflags --libs dibdecode) || fail "compiling through pkg-config"
got=$("$tmp/pc-consumer" "$sample") || fail "the pkg-config consumer failed on $sample"
[ "$got" = "$size" ] || fail "the pkg-config consumer says $got for $sample, dibdecode says $size"
ok "pkg-config consumer: $(basename "$sample") is $got"

# --- the Debian packages
cpack --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 \
  || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
tool_deb=$(find "$tmp/package" -maxdepth 1 -name 'dibdecode_*.deb' -print -quit)
dev_deb=$(find "$tmp/package" -maxdepth 1 -name 'libdibdecode-dev_*.deb' -print -quit)
[ -n "$tool_deb" ] && [ -n "$dev_deb" ] || fail "cpack made: $(ls "$tmp/package")"
[ "$(find "$tmp/package" -maxdepth 1 -name '*.deb' | wc -l)" -eq 2 ] || fail "cpack made more than two packages"
contents() { dpkg-deb -c "$1" | awk '{print $NF}'; }
for f in ./usr/bin/dibdecode ./usr/share/man/man1/dibdecode.1.gz; do
  grep -qx -- "$f" <<<"$(contents "$tool_deb")" || fail "the dibdecode package lacks $f"
done
for f in "./usr/$libdir/libdibdecode.a" "./usr/$libdir/pkgconfig/dibdecode.pc" \
         "./usr/$libdir/cmake/dibdecode/dibdecodeConfig.cmake" ./usr/include/dibdecode/framework/AutoDetectDecoder.h; do
  grep -qx -- "$f" <<<"$(contents "$dev_deb")" || fail "the libdibdecode-dev package lacks $f"
done
! grep -q 'include/\|\.a$\|pkgconfig' <<<"$(contents "$tool_deb")" || fail "the dibdecode package holds development files"
! grep -q dibfilter <<<"$(contents "$tool_deb")$(contents "$dev_deb")" || fail "a package holds the host module"
depends=$(dpkg-deb -f "$dev_deb" Depends)
for p in libpng-dev libjpeg-dev libtiff-dev zlib1g-dev libdeflate-dev liblcms2-dev; do
  grep -q "\b$p\b" <<<"$depends" || fail "libdibdecode-dev does not depend on $p: $depends"
done
depends=$(dpkg-deb -f "$tool_deb" Depends)
for p in libtiff6 libpng16-16; do
  grep -q "\b$p\b" <<<"$depends" || fail "dibdecode does not depend on $p: $depends"
done
! grep -q -- '-dev\b' <<<"$depends" || fail "dibdecode depends on development packages: $depends"
if command -v apt-get >/dev/null 2>&1; then
  apt-get install -s -q "$tool_deb" "$dev_deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get cannot resolve the packages' dependencies"; }
fi
# The tags docs/INSTALL.md explains: the project has no public address and no
# licence yet.
lintian --fail-on error,warning --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog,no-copyright-file \
  "$tool_deb" "$dev_deb" >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log" >&2; fail "lintian"; }
ok "packages $(basename "$tool_deb") (tool, manual page) and $(basename "$dev_deb") (library, headers, CMake and pkg-config files); dependencies resolve; lintian clean"

root_deb="$tmp/deb"
dpkg-deb -x "$tool_deb" "$root_deb"
dpkg-deb -x "$dev_deb" "$root_deb"
"$root_deb/usr/bin/dibdecode" --version >/dev/null || fail "the packaged dibdecode does not run"
if command -v man >/dev/null 2>&1; then
  man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root_deb/usr/share/man/man1/dibdecode.1.gz" 2>&1 >/dev/null)
  [ -z "$man_warnings" ] || fail "the manual page: $man_warnings"
fi
consumer="$tmp/deb-consumer"
cmake -S "$root/tests/consumer" -B "$consumer" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$root_deb/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$tmp/deb-consumer.log" 2>&1 \
  || { cat "$tmp/deb-consumer.log" >&2; fail "configuring the consumer against the package"; }
cmake --build "$consumer" >>"$tmp/deb-consumer.log" 2>&1 || { cat "$tmp/deb-consumer.log" >&2; fail "building the consumer against the package"; }
got=$("$consumer/dibdecode_consumer" "$sample") || fail "the packaged CMake consumer failed on $sample"
[ "$got" = "$size" ] || fail "the packaged CMake consumer says $got for $sample, dibdecode says $size"
# shellcheck disable=SC2046
"$cxx" -std=c++20 -O1 "$root/tests/consumer/main.cpp" -o "$tmp/deb-pc-consumer" \
  $(PKG_CONFIG_PATH="$root_deb/usr/$libdir/pkgconfig" pkg-config --cflags --libs dibdecode) \
  || fail "compiling through the packaged pkg-config file"
got=$("$tmp/deb-pc-consumer" "$sample") || fail "the packaged pkg-config consumer failed on $sample"
[ "$got" = "$size" ] || fail "the packaged pkg-config consumer says $got for $sample, dibdecode says $size"
ok "consumers built against the unpacked package: $(basename "$sample") is $got"
ok "all passed"
