#!/usr/bin/env bash
# Rewrites tests/goldens.txt from what this build decodes: run it after a
# change that is meant to alter a decoded pixel, size or error, and review
# the diff before committing it.
#   bash scripts/update-goldens.sh [PRESET]   (default: default)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"${JOBS:-6}" --target dibdecode_tests
DIBDECODE_UPDATE_GOLDENS=1 "build/$preset/tests/dibdecode_tests" --gtest_filter='Goldens.*'
git --no-pager diff --stat -- tests/goldens.txt || true
