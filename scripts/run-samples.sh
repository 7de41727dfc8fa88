#!/usr/bin/env bash
# The main job: build, write the project's sample images, decode each one with
# dibdecode into a PNG under out/samples/, print a summary table, and write
# out/samples/index.html, a contact sheet of the decodes (thumbnails made by
# dibdecode --fit under thumbs/, each linking to its full-size PNG beside the
# page; open it in any browser).
#
#   bash scripts/run-samples.sh      JOBS=N: build on N processes (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
case $jobs in '' | *[!0-9]* | 0) echo "run-samples: JOBS must be a number of processes, 1 or more" >&2; exit 64;; esac
say() { echo "run-samples: $*"; }

say "checking the packages the build needs (scripts/bootstrap.sh)"
bash scripts/bootstrap.sh
mkdir -p build
log=build/run-samples-build.log
say "configuring build/default"
cmake --preset default >"$log" 2>&1 || { tail -n 30 "$log" >&2; say "configuring failed; the whole log is $log" >&2; exit 1; }
# Ninja numbers its steps: a line at each tenth of them, so that a first
# build (about a minute on a few processors) shows it is getting on.
say "building on $jobs processes (log: $log)"
if ! cmake --build --preset default -j"$jobs" 2>&1 | tee -a "$log" | awk '
    match($0, /^\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, 2, RLENGTH - 2), n, "/")
      tenth = int(n[1] * 10 / n[2])
      if (tenth > shown) { shown = tenth; printf "run-samples: built %d of %d steps (%d %%)\n", n[1], n[2], tenth * 10; fflush() }
    }'; then
  grep -E 'error|FAILED' "$log" | tail -n 20 >&2 || true
  say "the build failed; the whole log is $log" >&2
  exit 1
fi
say "built; decoding the samples"

tool=build/default/tools/dibdecode
samples=build/default/samples
out=out/samples
rm -rf "$out"
mkdir -p "$out/thumbs"
# The size of a card's picture: thumbnails are made to fit it, so the page
# stays small however large the samples grow.
box_w=220 box_h=160
box=${box_w}x${box_h}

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
    thumb=$("$tool" --info --fit "$box" "$f" "$out/thumbs/$name.png")
    tw=$(sed -n 's/.*width=\([0-9]*\).*/\1/p' <<<"$thumb")
    th=$(sed -n 's/.*height=\([0-9]*\).*/\1/p' <<<"$thumb")
    # The picture's size on the card: the thumbnail scaled to fill the box
    # (small ones drawn larger), so that the image element, and with it the
    # checkerboard behind it, covers the picture and no margin.
    if ((tw * box_h >= th * box_w)); then
      dw=$box_w dh=$(((th * box_w * 2 + tw) / (tw * 2)))
    else
      dh=$box_h dw=$(((tw * box_h * 2 + th) / (th * 2)))
    fi
    ((dw >= 1)) || dw=1
    ((dh >= 1)) || dh=1
    cat >>"$cards" <<CARD
<figure class="ok"><a class="frame" href="$(html "$name").png"><img src="thumbs/$(html "$name").png" alt="$(html "$name")" width="$dw" height="$dh" loading="lazy"></a>
<figcaption><b>$(html "$name")</b><br>$format ${width}&times;${height}, depth $depth, alpha $alpha<br><span class="result">ok</span></figcaption></figure>
CARD
  else
    code=$?
    # Messages can take two lines (the decoder's, then the tool's hint):
    # joined by a space in the table, kept as lines on the card.
    message=$(sed 's/[[:space:]]*$//' "$out/$name.err" | paste -sd' ')
    message_html=$(html "$(cat "$out/$name.err")" | awk 'NR > 1 { printf "<br>" } { printf "%s", $0 }')
    printf '%-34s %-6s %-11s %-5s %-5s %s\n' "$name" - - - - "error $code: $message"
    failed=$((failed + 1))
    cat >>"$cards" <<CARD
<figure class="failed"><div class="error">error $code<br>$message_html</div>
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
.frame, .error { display: flex; width: 220px; height: 160px; }
.frame { align-items: center; justify-content: center; }
/* A checkerboard behind the picture (the image element is the picture's
   size, the frame's margins stay plain) shows its alpha. */
img { display: block; background: repeating-conic-gradient(#ddd 0% 25%, #fff 0% 50%) 0 0 / 16px 16px; image-rendering: pixelated; }
.error { display: block; box-sizing: border-box; padding: 8px; overflow: auto; background: #fee; color: #900; font-family: monospace; }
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
