#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for a bounded time on its
# seed corpus: the project's sample images plus fuzz/regress.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}

bash scripts/bootstrap.sh
# The seeds come from the default build's sample generator.
cmake --preset default >/dev/null
cmake --build --preset default --target samples -j"$(nproc)" >/dev/null
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null

status=0
for target in build/fuzz/fuzz/*Fuzzer; do
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  cp -n build/default/samples/* fuzz/regress/* "$corpus"/ 2>/dev/null || true
  rm -f "$corpus/.stamp" "$corpus/.keep"
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
       -print_final_stats=0 -close_fd_mask=3 -artifact_prefix="build/fuzz/$name-" "$corpus" \
       >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; see build/fuzz/$name.log"
    tail -40 "build/fuzz/$name.log"
    status=1
  fi
done
[ $status -eq 0 ] && echo "fuzz: all targets ran clean"
exit $status
