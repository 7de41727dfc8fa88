#!/usr/bin/env bash
# Builds and runs every test: the release build's tests, the host-module and
# package checks, the same tests under ASan+UBSan, the tests and the
# allocation-failure walk on the patched static libraries, the concurrency tests
# under ThreadSanitizer, and the Windows DLL's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/bootstrap.sh

echo "== default preset"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

echo "== host module and package"
bash scripts/host-checks.sh build/default

echo "== asan preset"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

echo "== static-libs preset (the patched static libraries; the allocation-failure walk)"
bash scripts/build-static-deps.sh
cmake --preset static-libs >/dev/null
cmake --build --preset static-libs -j"$jobs"
ctest --preset static-libs -j"$jobs"

echo "== tsan preset (concurrency tests)"
cmake --preset tsan >/dev/null
# The test host and the unit tests are all that the preset's tests run.
cmake --build --preset tsan -j"$jobs" --target dibdecode_tests dibfilter_host dibfilter
ctest --preset tsan -j"$jobs"

echo "== Windows DLL under Wine"
bash scripts/windows-tests.sh
