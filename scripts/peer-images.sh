#!/usr/bin/env bash
# Runs the peer comparisons of WebP and GIF (tests Peers.*) over the test
# images of Debian's libwebp and giflib source packages as well as the
# project's samples.
#   bash scripts/peer-images.sh [PRESET]   (default: default)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
versions=""
. scripts/debian-sources.sh
debian_sources "$work" libwebp giflib
printf '%s' "$versions"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"${JOBS:-6}" --target dibdecode_tests
DIBDECODE_PEER_IMAGES="$work" "build/$preset/tests/dibdecode_tests" --gtest_filter='Peers.*'
