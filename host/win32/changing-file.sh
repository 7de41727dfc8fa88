#!/usr/bin/env bash
# The test host decodes a large BMP through the DLL while a Linux process,
# which Wine's share modes do not hold back, empties and rewrites it again
# and again: what a mapped view would meet when its storage goes away.
#
#   changing-file.sh HOST_EXE MODULE_DLL       under the Wine set-up of
#                                              scripts/windows-tests.sh
set -uo pipefail
host="$1" module="$2"
dir="$(mktemp -d "${TMPDIR:-/tmp}/dibfilter-changing.XXXXXX")"
win() { printf 'Z:%s' "${1//\//\\}"; }

(
  while [ ! -e "$dir/ready" ]; do [ -e "$dir/done" ] && exit 0; sleep 0.05; done
  size=$(stat -c %s "$dir/source.bmp")
  half=$((size / 2))
  head -c "$half" "$dir/source.bmp" >"$dir/first"
  tail -c +"$((half + 1))" "$dir/source.bmp" >"$dir/second"
  rewrites=0
  while [ ! -e "$dir/done" ]; do
    : >"$dir/image.bmp"
    cat "$dir/first" >"$dir/image.bmp"
    cat "$dir/second" >>"$dir/image.bmp"
    rewrites=$((rewrites + 1))
    sleep 0.03  # whole for a while, so that some decodes see all of it
  done
  echo "the writer emptied and rewrote the file $rewrites times"
) &
writer=$!

wine "$host" "$(win "$(realpath "$module")")" --changing "$(win "$dir")" </dev/null
rc=$?
touch "$dir/done"
wait "$writer"
rm -rf "$dir"
[ $rc -eq 0 ] || echo "the test host ended with $rc"
exit $rc
