#!/usr/bin/env bash
# Thumbnails of a folder of photos: dibdecode -j 8 --thumbnail 256 against
# vipsthumbnail on 8 processes (Debian's libvips-tools), files per second for
# 24 twelve-megapixel JPEGs, a few large PNGs and TIFFs, and the peak memory
# of one 48-megapixel JPEG thumbnail. Best of RUNS runs. Not part of the
# tests: it wants a quiet machine and takes about a minute to make its files.
#
#   bash scripts/bench-thumbs.sh [BUILD_DIR]     (default build/default)
#   RUNS=3 SIZE=256 JOBS=8
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
runs=${RUNS:-3}
size=${SIZE:-256}
jobs=${JOBS:-8}
tool="$build/tools/dibdecode"
[ -x "$tool" ] || { echo "bench-thumbs: build $build first" >&2; exit 1; }
for t in convert vipsthumbnail /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "bench-thumbs: needs $t (imagemagick, libvips-tools, time)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/jpeg" "$tmp/png" "$tmp/tiff" "$tmp/big"

# A photo-like picture: smooth colour fields with fine noise, which JPEG and
# deflate find about as hard as a photo.
echo "bench-thumbs: making the files..." >&2
convert -size 1008x756 plasma:fractal -blur 0x1 -resize 4032x3024! -attenuate 0.4 +noise Gaussian "$tmp/base.ppm"
seq 1 24 | xargs -P "$jobs" -I{} sh -c \
  'convert "$1/base.ppm" -roll +$(({}*97))+$(({}*61)) -modulate 100,$((85+{})),$((90+{}*4)) -quality 90 "$1/jpeg/photo_{}.jpg"' _ "$tmp"
seq 1 4 | xargs -P 4 -I{} sh -c \
  'convert "$1/base.ppm" -roll +$(({}*131))+0 "$1/png/photo_{}.png"' _ "$tmp"
seq 1 4 | xargs -P 4 -I{} sh -c \
  'convert "$1/base.ppm" -roll +0+$(({}*131)) -compress lzw "$1/tiff/photo_{}.tif"' _ "$tmp"
convert "$tmp/base.ppm" -resize 8000x6000! -quality 90 "$tmp/big/photo_48mp.jpg"

now() { date +%s.%N; }
# Best files per second of runs runs of the command (a string run by bash).
rate() {
  local files=$1 cmd=$2 best=0
  for ((r = 0; r < runs; ++r)); do
    rm -rf "$tmp/out"; mkdir -p "$tmp/out"
    local t0 t1
    t0=$(now); bash -c "$cmd" >/dev/null; t1=$(now)
    best=$(awk -v b="$best" -v n="$files" -v a="$t0" -v z="$t1" 'BEGIN { r = n / (z - a); print (r > b ? r : b) }')
  done
  printf '%.1f' "$best"
}

echo "bench-thumbs: ${size}-pixel thumbnails, $jobs workers, best of $runs runs, $(nproc) processors," \
  "load average $(cut -d' ' -f1 /proc/loadavg)"
printf '%-32s %16s %16s\n' "files" "dibdecode/s" "vipsthumbnail/s"
for kind in jpeg png tiff; do
  n=$(ls "$tmp/$kind" | wc -l)
  d=$(rate "$n" "'$tool' -j $jobs --thumbnail $size --format png -o '$tmp/out' '$tmp/$kind'")
  per=$(((n + jobs - 1) / jobs))
  v=$(rate "$n" "ls '$tmp/$kind'/* | xargs -P $jobs -n $per vipsthumbnail -s $size -o '$tmp/out/%s.png'")
  case $kind in
    jpeg) what="$n JPEG, 4032 x 3024";;
    png) what="$n PNG, 4032 x 3024 RGB";;
    tiff) what="$n TIFF, 4032 x 3024 LZW";;
  esac
  printf '%-32s %16s %16s\n' "$what" "$d" "$v"
done

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'; }
echo "peak memory of one 8000 x 6000 JPEG thumbnail (maximum resident set size):"
echo "  dibdecode --thumbnail $size:  $(peak "$tool" --thumbnail "$size" "$tmp/big/photo_48mp.jpg" "$tmp/t.png") KiB"
echo "  vipsthumbnail -s $size:       $(peak vipsthumbnail -s "$size" -o "$tmp/v.png" "$tmp/big/photo_48mp.jpg") KiB"
