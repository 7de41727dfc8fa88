#!/usr/bin/env bash
# The Windows part of the checks, on a Debian machine: builds the static
# dependencies (cached), cross-builds the library, the tests and
# dibfilter.dll with mingw-w64, checks the DLL's imports and exports, and runs
# the whole test suite under Wine.
#
#   bash scripts/windows-tests.sh       from the repository root; build dir
#                                       build/win32 (the win32 preset)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
jobs="${DIBDECODE_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"
build=build/win32
objdump=i686-w64-mingw32-objdump

bash scripts/build-windows-deps.sh

prefix="${DIBDECODE_WIN_DEPS:-$HOME/.cache/dibdecode-win32}"
# The libraries' paths are cached with the prefix: another prefix needs a
# fresh configuration.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "DIBDECODE_WIN_DEPS:PATH=$prefix" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
fi
cmake --preset win32 -DDIBDECODE_WIN_DEPS="$prefix" >/dev/null
cmake --build --preset win32 -j "$jobs"

# --- the DLL's interface --------------------------------------------------
dll="$build/bin/dibfilter.dll"
fail=0
imports="$($objdump -p "$dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')"
if [ "$imports" != "gdi32.dll kernel32.dll msvcrt.dll rkapi.dll " ]; then
  echo "dibfilter.dll imports: $imports(expected gdi32, kernel32, msvcrt, rkapi only)"; fail=1
fi
exports="$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | tr '\n' ' ')"
if [ "$exports" != "initModule initModuleEx quitModule " ]; then
  echo "dibfilter.dll exports: $exports(expected initModule initModuleEx quitModule)"; fail=1
fi
rkapi_names="$($objdump -p "$dll" | sed -n '/DLL Name: rkapi.dll/,/^$/p' | awk 'NR>2 && NF>=3 {print $3}' | sort | tr '\n' ' ')"
if [ "$rkapi_names" != "AddImageFilter RemoveImageFilter " ]; then
  echo "dibfilter.dll takes from rkapi.dll: $rkapi_names(expected AddImageFilter RemoveImageFilter)"; fail=1
fi
[ $fail -eq 0 ] && echo "dibfilter.dll: imports ${imports}and exports ${exports}only"

# --- the DLL as it ships ----------------------------------------------------
# Stripped, and its PE header names the oldest Windows its imports allow:
# Vista (6.0), for the thread support's slim locks, condition variables,
# one-time initialisation and fiber-local storage.
# (The listings are read whole first: with pipefail, grep -q quitting early
# would let objdump die of SIGPIPE and turn the test around.)
sections="$($objdump -h "$dll")"
symbols="$($objdump -t "$dll")"
if grep -q '\.debug_' <<<"$sections" || ! grep -q 'no symbols' <<<"$symbols"; then
  echo "dibfilter.dll still carries symbols or debug sections"; fail=1
fi
pe_versions="$($objdump -p "$dll" | awk '$1 ~ /^(Major|Minor)(OSystem|Subsystem)Version$/ {printf "%s=%s ", $1, $2}')"
if [ "$pe_versions" != "MajorOSystemVersion=6 MinorOSystemVersion=0 MajorSubsystemVersion=6 MinorSubsystemVersion=0 " ]; then
  echo "dibfilter.dll PE header: $pe_versions(expected Windows 6.0, Vista)"; fail=1
else
  echo "dibfilter.dll: stripped, $(stat -c %s "$dll") bytes; PE header for Windows 6.0 (Vista)"
fi

# --- Wine -----------------------------------------------------------------
# A private prefix; the server started first with its output detached, or
# ctest waits for its inherited pipe after every test.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/dibdecode-wine.XXXXXX")"
export WINEPREFIX
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

# The sample images, written by the Windows build of the generator.
(cd "$build" && wine tools/make_samples.exe samples </dev/null)

# Wine's loader itself now and then dies of SIGSEGV while a process starts
# (about once in a thousand starts here; address-space randomisation makes it
# likelier): run without it, and give a test that fails a second start. A
# test that fails twice fails the run.
rc=0
setarch "$(uname -m)" -R \
  ctest --test-dir "$build" --timeout 300 --output-on-failure -j "$jobs" --repeat until-pass:2 </dev/null || rc=$?
[ $fail -eq 0 ] || rc=1
exit $rc
