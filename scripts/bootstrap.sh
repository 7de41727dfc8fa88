#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is
# missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config file dpkg-dev patch nasm
  libpng-dev libjpeg-dev libtiff-dev zlib1g-dev libdeflate-dev liblcms2-dev libwebp-dev
  libgtest-dev libgmock-dev libbenchmark-dev libstb-dev
  clang libclang-rt-14-dev
  libspng-dev libgraphicsmagick1-dev libmagickcore-6.q16-dev  # benchmark peers only
  webp imagemagick  # peer decodes of the WebP and GIF tests
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "bootstrap: missing packages (${missing[*]}); run this as root or install sudo" >&2
  exit 1
fi
"${run[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
