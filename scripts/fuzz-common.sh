# Sourced by scripts/fuzz.sh and scripts/fuzz-campaign.sh.

# The memory bounds every fuzz run shares: 256 MB in one allocation, 2 GB for
# the whole process.
fuzz_limits=(-rss_limit_mb=2048 -malloc_limit_mb=256)

# Builds the instrumented libraries, the seeds (the default build's sample
# generator) and the fuzz targets.
fuzz_build() {
  # nasm for libjpeg-turbo's SIMD code, dpkg-dev to unpack the sources.
  bash scripts/bootstrap.sh nasm dpkg-dev
  bash scripts/build-fuzz-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target samples -j"${DIBDECODE_JOBS:-6}" >/dev/null
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"${DIBDECODE_JOBS:-6}" >/dev/null
}

# fuzz_dict TARGET OUTDIR: prints the dictionary file for a fuzz target; a
# target that reads every format gets all dictionaries in one file.
fuzz_dict() {
  local name="$1" out="$2"
  case "$name" in
    BmpFuzzer) echo fuzz/bmp.dict ;;
    TargaFuzzer) echo fuzz/tga.dict ;;
    MacPictFuzzer) echo fuzz/pict.dict ;;
    PngFuzzer) echo fuzz/png.dict ;;
    JpegFuzzer) echo fuzz/jpeg.dict ;;
    TiffFuzzer) echo fuzz/tiff.dict ;;
    WebpFuzzer) echo fuzz/webp.dict ;;
    GifFuzzer) echo fuzz/gif.dict ;;
    ExifFuzzer) cat fuzz/jpeg.dict fuzz/tiff.dict >"$out/exif.dict"; echo "$out/exif.dict" ;;
    *) cat fuzz/*.dict >"$out/all.dict"; echo "$out/all.dict" ;;
  esac
}
