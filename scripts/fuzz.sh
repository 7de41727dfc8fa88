#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time on its
# seed corpus: the project's sample images plus fuzz/regress and fuzz/seeds
# (files with colour profiles and chunks, for lcms2). The targets link
# instrumented builds of the image libraries (scripts/build-fuzz-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}

bash scripts/bootstrap.sh
. scripts/fuzz-common.sh
DIBDECODE_JOBS=$(nproc) fuzz_build

status=0
for target in build/fuzz/fuzz/*Fuzzer; do
  name=$(basename "$target")
  # The image libraries must be the instrumented static builds.
  if ldd "$target" | grep -E 'lib(png|jpeg|tiff|z|deflate|lcms2)[0-9.]*\.so'; then
    echo "fuzz: $name links a shared image library"
    status=1
  fi
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  cp -n build/default/samples/* fuzz/regress/* fuzz/seeds/* "$corpus"/ 2>/dev/null || true
  rm -f "$corpus/.stamp" "$corpus/.keep"
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 "${fuzz_limits[@]}" -dict="$(fuzz_dict "$name" build/fuzz)" \
       -print_final_stats=0 -close_fd_mask=3 -artifact_prefix="build/fuzz/$name-" "$corpus" \
       >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; see build/fuzz/$name.log"
    tail -40 "build/fuzz/$name.log"
    status=1
  fi
done
[ $status -eq 0 ] && echo "fuzz: all targets ran clean"
exit $status
