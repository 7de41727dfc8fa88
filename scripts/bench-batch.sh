#!/usr/bin/env bash
# How dibdecode's batch mode scales with -j: a folder of COPIES copies of the
# project's sample images decoded into PNG (and BMP) files at 1, 2, 4 and 8
# workers, best of RUNS runs each, as files per second.
#
#   bash scripts/bench-batch.sh [BUILD_DIR]     (default build/default)
#   COPIES=20 RUNS=3 JOBS="1 2 4 8" FORMATS="png bmp"
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
copies=${COPIES:-20}
runs=${RUNS:-3}
jobs=${JOBS:-"1 2 4 8"}
formats=${FORMATS:-"png bmp"}

tool="$build/tools/dibdecode"
[ -x "$tool" ] && [ -d "$build/samples" ] || { echo "bench-batch: build $build first (tool and samples)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for ((i = 0; i < copies; ++i)); do
  mkdir -p "$tmp/in/$i"
  cp "$build"/samples/* "$tmp/in/$i/"
done
files=$(find "$tmp/in" -type f ! -name '.*' | wc -l)
echo "bench-batch: $files files ($copies copies of $(find "$build/samples" -type f ! -name '.*' | wc -l) samples), best of $runs runs," \
  "$(nproc) processors, load average $(cut -d' ' -f1 /proc/loadavg)"

printf '%-8s' "workers"
for f in $formats; do printf '%16s' "$f files/s"; done
echo
for j in $jobs; do
  printf '%-8s' "$j"
  for f in $formats; do
    best=0
    for ((r = 0; r < runs; ++r)); do
      # Fresh files each time: replacing files (--force) adds the file
      # system's cost of truncating them, which is not the tool's.
      rm -rf "$tmp/out"
      line=$("$tool" -j "$j" --format "$f" -o "$tmp/out" "$tmp/in")
      rate=$(sed -n 's/.*(\([0-9.]*\) files\/s)$/\1/p' <<<"$line")
      best=$(awk -v a="$best" -v b="$rate" 'BEGIN { print (b > a) ? b : a }')
    done
    printf '%16.0f' "$best"
  done
  echo
done
