# Sourced by the scripts that build the image libraries from Debian's source
# packages (scripts/build-windows-deps.sh, scripts/build-fuzz-deps.sh).
#
#   debian_sources WORK PACKAGE...
#
# Downloads the source packages of the running suite into WORK and unpacks
# each into WORK/src-PACKAGE, with Debian's patches applied. Appends one
# "package version" line per package to $versions. Adds a deb-src entry made
# from the system's own sources when there is none.

debian_sources_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

debian_sources() {
  local work="$1"; shift
  local suite
  suite="$(. /etc/os-release; echo "${VERSION_CODENAME:-bookworm}")"
  command -v dpkg-source >/dev/null || {
    debian_sources_as_root apt-get update -q >/dev/null
    debian_sources_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends dpkg-dev >/dev/null
  }
  chmod 755 "$work"  # apt downloads as _apt when it can
  local pinned=("${@/%//$suite}")
  if ! (cd "$work" && apt-get source -q --download-only "${pinned[@]}" >/dev/null 2>&1); then
    local src=/etc/apt/sources.list.d/debian-src.sources
    if [ ! -e "$src" ] && [ -e /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | debian_sources_as_root tee "$src" >/dev/null
    fi
    debian_sources_as_root apt-get update -q >/dev/null
    (cd "$work" && apt-get source -q --download-only "${pinned[@]}" >/dev/null)
  fi
  local p dsc ver dir
  for p in "$@"; do
    dsc="$(cd "$work" && ls "$p"_*.dsc)"
    ver="${dsc#"$p"_}"; ver="${ver%.dsc}"
    versions+="$p $ver"$'\n'
    dir="$work/src-$p"
    if ! (cd "$work" && dpkg-source -q -x "$dsc" "$dir" >/dev/null 2>&1); then
      # Debian's patches did not apply: the upstream release alone.
      rm -rf "$dir"; mkdir -p "$dir"
      tar -xf "$(ls "$work/$p"_*.orig.tar.* | grep -v '\.asc$' | head -n1)" -C "$dir" --strip-components=1
    fi
  done
}
