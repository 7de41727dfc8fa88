#!/usr/bin/env bash
# The main job: build, write the project's sample images, decode each one with
# dibdecode into a PNG under out/samples/, and print a summary table.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" >/dev/null

tool=build/default/tools/dibdecode
samples=build/default/samples
out=out/samples
rm -rf "$out"
mkdir -p "$out"

printf '%-34s %-6s %-11s %-5s %-5s %s\n' file format size depth alpha result
printf '%-34s %-6s %-11s %-5s %-5s %s\n' ---- ------ ---- ----- ----- ------
ok=0
failed=0
for f in "$samples"/*; do
  name=$(basename "$f")
  [ "$name" = ".stamp" ] && continue
  if line=$("$tool" --info "$f" "$out/$name.png" 2>"$out/$name.err"); then
    eval "$(echo "$line" | tr ' ' '\n' | sed -n 's/^\(format\|width\|height\|depth\|alpha\)=\(.*\)$/\1=\2/p')"
    printf '%-34s %-6s %-11s %-5s %-5s %s\n' "$name" "$format" "${width}x${height}" "$depth" "$alpha" "ok -> $out/$name.png"
    rm -f "$out/$name.err"
    ok=$((ok + 1))
  else
    code=$?
    printf '%-34s %-6s %-11s %-5s %-5s %s\n' "$name" - - - - "error $code: $(tr -d '\n' <"$out/$name.err")"
    failed=$((failed + 1))
  fi
done
echo
echo "$ok decoded, $failed failed; PNGs in $out/"
[ "$failed" -eq 0 ]
