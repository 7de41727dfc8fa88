#!/usr/bin/env bash
# Line and branch coverage of our own code (decoders/, libdecoders/,
# framework/, bitmap/) reached by the seeds and by the corpus that
# scripts/fuzz-campaign.sh merged, replayed through the fuzz targets'
# replay builds with clang's source-based coverage.
#
#   bash scripts/fuzz-coverage.sh [OUT]    OUT: default ~/.cache/dibdecode-fuzz-coverage
#
# Writes OUT/report.txt (per file), OUT/branches.txt (every branch direction
# never taken, with its line), OUT/html/ (annotated sources).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-$HOME/.cache/dibdecode-fuzz-coverage}"
corpus="${DIBDECODE_FUZZ_CORPUS:-$HOME/.cache/dibdecode-fuzz-corpus}"
build=build/coverage
jobs="${DIBDECODE_JOBS:-6}"

cmake --preset default >/dev/null
cmake --build --preset default --target samples -j"$jobs" >/dev/null
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DDIBDECODE_BUILD_TESTS=OFF -DDIBDECODE_BUILD_TOOLS=OFF -DDIBDECODE_BUILD_BENCH=OFF -DDIBDECODE_BUILD_HOST=OFF >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

seeds=(build/default/samples fuzz/regress fuzz/seeds)
if [ -d ../shared/corpus ]; then
  while IFS= read -r d; do seeds+=("$d"); done < <(find ../shared/corpus -mindepth 1 -type d ! -path '*/reference*' | sort)
fi
rm -rf "$out"; mkdir -p "$out/profiles"
objects=() pids=()
for bin in "$build"/fuzz/*Fuzzer; do
  name=$(basename "$bin")
  dirs=("${seeds[@]}")
  [ -d "$corpus/$name" ] && dirs+=("$corpus/$name")
  echo "coverage: $name over ${dirs[*]}"
  LLVM_PROFILE_FILE="$out/profiles/$name-%p.profraw" "$bin" "${dirs[@]}" >"$out/$name.log" 2>&1 &
  pids+=($!)
  objects+=(-object "$bin")
done
# The targets replay side by side; any one that fails stops the report.
for pid in "${pids[@]}"; do wait "$pid"; done
llvm-profdata merge -sparse "$out"/profiles/*.profraw -o "$out/all.profdata"
sources=(decoders libdecoders framework bitmap)
# The object list starts with its first -object; llvm-cov wants that one bare.
llvm-cov report "${objects[1]}" "${objects[@]:2}" -instr-profile="$out/all.profdata" "${sources[@]}" >"$out/report.txt"
llvm-cov show "${objects[1]}" "${objects[@]:2}" -instr-profile="$out/all.profdata" -show-branches=count \
  -format=html -output-dir="$out/html" "${sources[@]}"
llvm-cov show "${objects[1]}" "${objects[@]:2}" -instr-profile="$out/all.profdata" -show-branches=count \
  "${sources[@]}" >"$out/show.txt"
# show.txt: a "/path:" line opens each file; "Branch (L:C): [True: n, False: m]"
# lines follow the source line they belong to.
awk '/^\/.*:$/ { file = $0; sub(/:$/, "", file) }
     /Branch \([0-9]+:[0-9]+\): \[/ {
       t0 = $0 ~ /True: 0,/; f0 = $0 ~ /False: 0\]/
       if (!t0 && !f0) next
       match($0, /Branch \([0-9]+:[0-9]+\)/); where = substr($0, RSTART + 8, RLENGTH - 9)
       print file ":" where ": " (t0 && f0 ? "not reached" : t0 ? "never true" : "never false") }' "$out/show.txt" \
  | sed "s|$PWD/||" | sort -t: -k1,1 -k2,2n -u >"$out/branches.txt"
tail -n 1 "$out/report.txt"
echo "coverage: $out/report.txt, $out/branches.txt ($(wc -l <"$out/branches.txt") branch directions never taken), $out/html/index.html"
