#!/usr/bin/env bash
# Write speed of the converter: an 8-megapixel photo (JPEG) converted to PNG
# and to JPEG by dibdecode, `vips copy` (Debian's libvips-tools) and
# ImageMagick's convert, best of RUNS runs of each, with the sizes of the
# files. Two photo-like pictures: one with sensor-like noise (hard for
# deflate, as real photos are) and one smoother. Not part of the tests: it
# wants a quiet machine.
#
#   bash scripts/bench-writers.sh [BUILD_DIR]     (default build/default)
#   RUNS=5
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
runs=${RUNS:-5}
tool="$build/tools/dibdecode"
[ -x "$tool" ] || { echo "bench-writers: build $build first" >&2; exit 1; }
for t in convert vips; do
  command -v "$t" >/dev/null || { echo "bench-writers: needs $t (imagemagick, libvips-tools)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "bench-writers: making the photos..." >&2
convert -size 864x576 plasma:fractal -blur 0x1 -resize 3456x2304! -attenuate 0.4 +noise Gaussian \
  -quality 90 "$tmp/noisy.jpg"
convert -size 864x576 plasma:fractal -blur 0x2 -resize 3456x2304! -attenuate 0.1 +noise Gaussian \
  -quality 90 "$tmp/smooth.jpg"

now() { date +%s.%N; }
# Best seconds of runs runs of the command (a string run by bash), which
# writes $out; the file is removed before each run.
best=0
size=0
measure() {
  local out=$1 cmd=$2
  best=
  for ((r = 0; r < runs; ++r)); do
    rm -f "$out"
    local t0 t1
    t0=$(now)
    bash -c "$cmd" >/dev/null 2>&1 || { echo "bench-writers: failed: $cmd" >&2; exit 1; }
    t1=$(now)
    best=$(awk -v b="$best" -v a="$t0" -v z="$t1" 'BEGIN { t = z - a; print (b == "" || t < b ? t : b) }')
  done
  size=$(stat -c %s "$out")
}

echo "bench-writers: 3456 x 2304 JPEG in, best of $runs runs, $(nproc) processors," \
  "load average $(cut -d' ' -f1 /proc/loadavg)"
printf '%-8s %-36s %9s %12s\n' photo writer seconds bytes
status=0
for photo in noisy smooth; do
  in="$tmp/$photo.jpg"
  row() { printf '%-8s %-36s %9.3f %12d\n' "$photo" "$1" "$best" "$size"; }
  measure "$tmp/v.png" "vips copy '$in' '$tmp/v.png'"; row "vips copy (PNG)"; vips_s=$best
  measure "$tmp/m.png" "convert '$in' '$tmp/m.png'"; row "convert (PNG)"; im_b=$size
  for level in 1 5 9; do
    measure "$tmp/d.png" "'$tool' --max-size 64M --compression $level '$in' '$tmp/d.png'"
    row "dibdecode --compression $level (PNG)"
    [ "$level" = 5 ] && d_s=$best d_b=$size
  done
  measure "$tmp/v.jpg" "vips copy '$in' '$tmp/v.jpg[Q=90]'"; row "vips copy (JPEG, Q 90)"
  measure "$tmp/m.jpg" "convert '$in' -quality 90 '$tmp/m.jpg'"; row "convert -quality 90 (JPEG)"
  measure "$tmp/d.jpg" "'$tool' --max-size 64M '$in' '$tmp/d.jpg'"; row "dibdecode (JPEG, quality 90)"
  # The aims: PNG at the default level at least as fast as vips copy, its
  # file no more than 5 % larger than ImageMagick's.
  verdict=$(awk -v ds="$d_s" -v vs="$vips_s" -v db="$d_b" -v ib="$im_b" 'BEGIN {
    printf "%.2f x the speed of vips copy, %+.1f %% against convert'\''s size", vs / ds, (db - ib) * 100 / ib
    exit !(ds <= vs && db <= ib * 1.05) }') || status=1
  echo "$photo: dibdecode PNG (default level): $verdict"
done
exit "$status"
