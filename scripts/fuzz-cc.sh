#!/usr/bin/env bash
# The compiler for the instrumented libraries: clang, but without comparison
# tracing in the files that decode pixels and entropy-coded data. Their
# comparisons test bit counts, code lengths and sample values, rarely a
# magic number a mutation could learn from, and tracing them took most of a
# run's time (70 % in the JPEG target). Those files keep their edge counters
# and the sanitizers; the files that parse headers, chunks, markers and
# directories keep the tracing.
#
#   CC=scripts/fuzz-cc.sh
untraced=(
  # zlib and libdeflate: the inflate loops and checksums
  inffast.c inftrees.c adler32.c crc32.c deflate_decompress.c
  # libpng: the row transforms
  pngrtran.c
  # libjpeg-turbo: entropy decoding, coefficients, IDCT, upsampling, colour
  jdhuff.c jdphuff.c jdarith.c jdcoefct.c jdmainct.c jdpostct.c jdsample.c jdcolor.c jdmerge.c
  jddctmgr.c jidctint.c jidctfst.c jidctflt.c jidctred.c jquant1.c jquant2.c
  # libtiff: the field table's sort and search (its comparator ran for every
  # unknown tag; the dictionary holds the tags), the codecs' decode loops and
  # the pixel packers
  tif_dirinfo.c tif_getimage.c tif_color.c tif_predict.c tif_lzw.c tif_packbits.c tif_fax3.c tif_luv.c
  tif_thunder.c tif_next.c tif_swab.c
)
# libtiff's LZW decoder loads the compressed data a word at a time through a
# cast pointer on x86 (the processors take unaligned loads; other machines
# get its memcpy form). The decoder hands libtiff the file's bytes as a
# mapped file, so that data lies wherever its strip begins: UBSan's alignment
# check would stop every run at the first LZW strip at an odd offset.
unaligned=(tif_lzw.c)
extra=()
for arg in "$@"; do
  case "$arg" in
    *.c)
      for f in "${untraced[@]}"; do
        if [ "${arg##*/}" = "$f" ]; then extra+=(-fno-sanitize-coverage=trace-cmp); break; fi
      done
      for f in "${unaligned[@]}"; do
        if [ "${arg##*/}" = "$f" ]; then extra+=(-fno-sanitize=alignment); break; fi
      done ;;
  esac
done
exec clang "$@" "${extra[@]}"
