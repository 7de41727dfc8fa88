# Sourced by the scripts that build the image libraries from Debian's source
# packages (scripts/build-windows-deps.sh, scripts/build-fuzz-deps.sh,
# scripts/build-static-deps.sh).
#
#   library_patches_hash                the hash of every patch and of this file,
#                                       for the scripts' cache stamps
#   apply_library_patches WORK PACKAGE...
#
# scripts/patches/PACKAGE/NNN-name.patch holds our fixes of faults in
# Debian's sources (out-of-memory paths that crash or leak, for the most
# part), applied in name order with patch -p1 to WORK/src-PACKAGE after
# Debian's own patches. Each file starts with a one-line note: what it fixes
# and whether a later upstream release has the fix.

library_patches_root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/patches"

library_patches_hash() {
  { find "$library_patches_root" -type f -name '*.patch' | LC_ALL=C sort | while read -r f; do
      echo "${f#"$library_patches_root"/}"; cat "$f"; done
    cat "${BASH_SOURCE[0]}"; } | sha256sum | cut -d' ' -f1
}

apply_library_patches() {
  local work="$1"; shift
  local p f
  for p in "$@"; do
    for f in "$library_patches_root/$p"/*.patch; do
      [ -e "$f" ] || continue
      patch -d "$work/src-$p" -p1 -s -N -r - <"$f" >"$work/patch.log" 2>&1 \
        || { cat "$work/patch.log"; echo "patch ${f#"$library_patches_root"/} does not apply" >&2; exit 1; }
    done
  done
}
