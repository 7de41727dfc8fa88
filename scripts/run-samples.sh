#!/usr/bin/env bash
# The main job: build, write the project's sample images, decode each one with
# dibdecode into a PNG under out/samples/, print a summary table, and write
# out/samples/index.html, a contact sheet of the decodes (thumbnails made by
# dibdecode --fit under thumbs/, each linking to its full-size PNG beside the
# page; open it in any browser).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" >/dev/null

tool=build/default/tools/dibdecode
samples=build/default/samples
out=out/samples
rm -rf "$out"
mkdir -p "$out/thumbs"
# The size of a card's picture: thumbnails are made to fit it, so the page
# stays small however large the samples grow.
box=220x160

html() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }
cards="$out/.cards"
: >"$cards"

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
    "$tool" --fit "$box" "$f" "$out/thumbs/$name.png"
    cat >>"$cards" <<CARD
<figure class="ok"><a href="$(html "$name").png"><img src="thumbs/$(html "$name").png" alt="$(html "$name")" loading="lazy"></a>
<figcaption><b>$(html "$name")</b><br>$format ${width}&times;${height}, depth $depth, alpha $alpha<br><span class="result">ok</span></figcaption></figure>
CARD
  else
    code=$?
    message=$(tr -d '\n' <"$out/$name.err")
    printf '%-34s %-6s %-11s %-5s %-5s %s\n' "$name" - - - - "error $code: $message"
    failed=$((failed + 1))
    cat >>"$cards" <<CARD
<figure class="failed"><div class="error">error $code<br>$(html "$message")</div>
<figcaption><b>$(html "$name")</b><br>not decoded<br><span class="result">error $code</span></figcaption></figure>
CARD
  fi
done

{
  cat <<HEAD
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>dibdecode samples</title>
<style>
body { font: 14px sans-serif; margin: 1.5em; background: #f4f4f4; }
main { display: flex; flex-wrap: wrap; gap: 12px; }
figure { margin: 0; width: 220px; background: #fff; border: 1px solid #ccc; border-radius: 4px; padding: 8px; }
figure.failed { border-color: #c00; }
img, .error { display: block; width: 220px; height: 160px; object-fit: contain; }
/* A checkerboard behind the picture shows its alpha. */
img { background: repeating-conic-gradient(#ddd 0% 25%, #fff 0% 50%) 0 0 / 16px 16px; image-rendering: pixelated; }
.error { box-sizing: border-box; padding: 8px; overflow: auto; background: #fee; color: #900; font-family: monospace; }
figcaption { margin-top: 6px; word-break: break-all; }
.ok .result { color: #060; } .failed .result { color: #c00; font-weight: bold; }
</style></head><body>
<h1>dibdecode: the project's samples</h1>
<p>$ok decoded, $failed failed, at depth 32 by <code>$(html "$tool")</code>. Each picture is a thumbnail made by <code>dibdecode --fit $box</code> (never enlarged: small ones are drawn larger); click it for the full-size PNG.</p>
<main>
HEAD
  cat "$cards"
  echo '</main></body></html>'
} >"$out/index.html"
rm -f "$cards"

echo
echo "$ok decoded, $failed failed; PNGs and the contact sheet $out/index.html in $out/"
[ "$failed" -eq 0 ]
