#!/usr/bin/env bash
# Thumbnails of a folder of photos: dibdecode -j 8 --thumbnail 256 against
# vipsthumbnail on 8 processes (Debian's libvips-tools), files per second for
# 24 twelve-megapixel JPEGs, a few large PNGs and TIFFs, and the peak memory
# of one 48-megapixel JPEG and of 8000 x 6000 TGAs (plain and RLE). Best of
# RUNS runs. Then quality: the RMSE (levels of 255) of both tools' thumbnails
# against ImageMagick's Lanczos reduction of the full picture, on photo-like
# pictures (PNG and JPEG), a text poster and a zone plate. Not part of the
# tests: it wants a quiet machine and takes a few minutes to make its files.
#   QUALITY_ONLY=1 skips the speed and memory parts.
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
mkdir -p "$tmp/jpeg" "$tmp/png" "$tmp/tiff" "$tmp/big" "$tmp/quality"

# A photo-like picture: smooth colour fields with fine noise, which JPEG and
# deflate find about as hard as a photo.
echo "bench-thumbs: making the files..." >&2
convert -size 1008x756 plasma:fractal -blur 0x1 -resize 4032x3024! -attenuate 0.4 +noise Gaussian "$tmp/base.ppm"
if [ -z "${QUALITY_ONLY:-}" ]; then
seq 1 24 | xargs -P "$jobs" -I{} sh -c \
  'convert "$1/base.ppm" -roll +$(({}*97))+$(({}*61)) -modulate 100,$((85+{})),$((90+{}*4)) -quality 90 "$1/jpeg/photo_{}.jpg"' _ "$tmp"
seq 1 4 | xargs -P 4 -I{} sh -c \
  'convert "$1/base.ppm" -roll +$(({}*131))+0 "$1/png/photo_{}.png"' _ "$tmp"
seq 1 4 | xargs -P 4 -I{} sh -c \
  'convert "$1/base.ppm" -roll +0+$(({}*131)) -compress lzw "$1/tiff/photo_{}.tif"' _ "$tmp"
convert "$tmp/base.ppm" -resize 8000x6000! -quality 90 "$tmp/big/photo_48mp.jpg"

fi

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

if [ -z "${QUALITY_ONLY:-}" ]; then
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
convert "$tmp/base.ppm" -resize 8000x6000! "$tmp/big/photo_48mp.tga"
convert "$tmp/base.ppm" -resize 8000x6000! -compress RLE "$tmp/big/photo_48mp_rle.tga"
for f in photo_48mp.tga photo_48mp_rle.tga; do
  kib=$(( $(stat -c %s "$tmp/big/$f") / 1024 ))
  echo "peak memory of one 8000 x 6000 TGA thumbnail, $f ($kib KiB file; target: file + 65536 KiB):"
  echo "  dibdecode --thumbnail $size:  $(peak "$tool" --thumbnail "$size" "$tmp/big/$f" "$tmp/t.png") KiB"
  echo "  vipsthumbnail -s $size:       $(peak vipsthumbnail -s "$size" -o "$tmp/v.png" "$tmp/big/$f" 2>/dev/null || echo n/a) KiB"
done
rm -f "$tmp/big/"*.tga
fi

# ---- quality ----------------------------------------------------------------
q="$tmp/quality"
echo "bench-thumbs: making the quality set..." >&2
# Photo-like pictures of odd sizes (so that no scale divides them): plasma
# fields of different seeds, blurred a little, with fine noise and a few
# sharp shapes.
for i in $(seq 1 12); do
  w=$((1601 + i * 37)); h=$((1201 + i * 23))
  convert -seed "$i" -size $((w / 4))x$((h / 4)) plasma:fractal -blur 0x1 -resize "${w}x${h}!" \
    -attenuate 0.3 +noise Gaussian -fill "rgb($((i * 20)),40,90)" -draw "circle $((w / 3)),$((h / 2)) $((w / 3 + 150)),$((h / 2))" \
    -fill white -draw "rectangle $((w * 3 / 5)),$((h / 5)) $((w * 3 / 5 + 301)),$((h / 5 + 7))" "$q/photo_$i.png"
  convert "$q/photo_$i.png" -quality 92 "$q/photo_$i.jpg"
done
convert -size 2400x1600 xc:white -fill black -pointsize 40 \
  -draw "text 40,80 'The quick brown fox jumps over the lazy dog 0123456789'" \
  -pointsize 24 -draw "text 40,160 'Small print survives a thumbnail only when the filter is sharp.'" \
  -pointsize 120 -draw "text 40,400 'POSTER'" -stroke black -strokewidth 3 -draw "line 40,600 2300,900" "$q/poster.png"
# A zone plate: rings whose frequency grows to the Nyquist limit at the
# corners; a reduction's aliasing shows as rings the reference lacks.
convert -size 1999x1999 xc: -fx '0.5+0.5*cos(((i-999.5)^2+(j-999.5)^2)*pi/3998)' "$q/zoneplate.png"

rmse() {  # two images of one size: RMSE in levels of 255, or "size" when they differ
  local a b
  a=$(identify -format '%wx%h' "$1"); b=$(identify -format '%wx%h' "$2")
  [ "$a" = "$b" ] || { echo size; return; }
  { compare -metric RMSE "$1" "$2" null: 2>&1 || true; } | awk -F'[()]' '{ printf "%.2f", $2 * 255 }'
}
printf '%-18s %10s %10s  (RMSE vs ImageMagick -filter Lanczos -resize, %s pixels)\n' "file" "dibdecode" "vips" "$size"
ours=(); theirs=()
for f in "$q"/photo_*.png "$q"/photo_*.jpg "$q/poster.png" "$q/zoneplate.png"; do
  name=$(basename "$f")
  convert "$f" -filter Lanczos -resize "${size}x${size}" "$q/ref.png"
  "$tool" --thumbnail "$size" "$f" "$q/ours.png" >/dev/null
  vipsthumbnail -s "$size" -o "$q/vips.png" "$f"
  # Colours only: both may write a fourth byte the reference lacks.
  convert "$q/ours.png" -alpha off "$q/ours.png"
  convert "$q/vips.png" -alpha off "$q/vips.png"
  d=$(rmse "$q/ours.png" "$q/ref.png"); v=$(rmse "$q/vips.png" "$q/ref.png")
  printf '%-18s %10s %10s\n' "$name" "$d" "$v"
  case $name in photo_*) ours+=("$d"); theirs+=("$v");; esac
done
median() { printf '%s\n' "$@" | grep -v size | sort -g | awk '{ a[NR] = $1 } END { printf "%.2f", (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
printf '%-18s %10s %10s\n' "median (photos)" "$(median "${ours[@]}")" "$(median "${theirs[@]}")"
