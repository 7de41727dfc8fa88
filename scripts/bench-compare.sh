#!/usr/bin/env bash
# The benchmarks of the native build beside the same benchmarks cross-built
# for 32-bit Windows (the DLL's compiler, flags and static libraries) and run
# under Wine: one line per benchmark that both builds have, with both times
# and Wine / native. The decoders write warm output memory on both sides;
# BM_FirstTouch is what the fresh pages of a new bitmap cost on top. Where a
# benchmark counts the page faults of a decode (the buffers a decoder
# allocates itself), the table gives them per side and the ratio once more
# with the Wine side's extra faults taken off at BM_FirstTouch's cost per
# page. Not part of the tests: the figures want a quiet machine.
#
#   bash scripts/bench-compare.sh [FILTER]   FILTER: a Google Benchmark regex
#                                            (default: every benchmark)
#   BENCH_REPETITIONS   repetitions per round (default 5), interleaved at
#                       random; each side's figure is the median of a round,
#                       the lower of the rounds
#   BENCH_ROUNDS        rounds, native and Wine taking turns (default 2)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
jobs="${DIBDECODE_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}"
filter="${1:-.}"
reps="${BENCH_REPETITIONS:-5}"
rounds="${BENCH_ROUNDS:-2}"

# --- both builds ----------------------------------------------------------
bash scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target dibdecode_bench >/dev/null
native=build/default/bench/dibdecode_bench

bash scripts/build-windows-deps.sh
prefix="${DIBDECODE_WIN_DEPS:-$HOME/.cache/dibdecode-win32}"
win=build/win32-bench
if [ -f "$win/CMakeCache.txt" ] && ! grep -qx "DIBDECODE_WIN_DEPS:PATH=$prefix" "$win/CMakeCache.txt"; then
  rm -f "$win/CMakeCache.txt"
fi
cmake --preset win32 -B "$win" -DDIBDECODE_WIN_DEPS="$prefix" -DDIBDECODE_BUILD_BENCH=ON \
  -DDIBDECODE_BUILD_TESTS=OFF -DDIBDECODE_BUILD_HOST=OFF >/dev/null
cmake --build "$win" -j "$jobs" --target dibdecode_bench >/dev/null
windows="$(find "$win" -name dibdecode_bench.exe -print -quit)"

# --- Wine, in a private prefix --------------------------------------------
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/dibdecode-wine.XXXXXX")"
export WINEPREFIX
unset DISPLAY WAYLAND_DISPLAY
out="$(mktemp -d "${TMPDIR:-/tmp}/dibdecode-bench.XXXXXX")"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"; [ -n "${BENCH_KEEP:-}" ] || rm -rf "$out"
}
trap cleanup EXIT
echo "figures in $out" >&2
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1

# Prints "name milliseconds faults" for the median of every benchmark of the
# filter given first ("faults": page faults a decode took, or - when the
# benchmark does not count them).
medians() {
  local f="$1"; shift
  "$@" --benchmark_filter="$f" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true --benchmark_format=csv 2>/dev/null | tr -d '\r' | awk -F, '
      $1 == "name" { for (i = 1; i <= NF; ++i) if ($i == "\"faults\"" || $i == "faults") fc = i }
      $1 ~ /_median"$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
        scale = $5 == "ns" ? 1e-6 : $5 == "us" ? 1e-3 : $5 == "s" ? 1e3 : 1
        printf "%s %.6f %s\n", name, $3 * scale, fc && $fc != "" ? $fc : "-"
      }'
}

# Wine runs the program in the Linux process it starts in (each step execs
# the next), so the shell's PID is the one whose page faults the Windows
# build reads.
wine_bench() { bash -c 'export BENCH_UNIX_PID=$$; exec wine "$@"' wine-bench "$@"; }

# What one fresh page costs on each side: BM_FirstTouch's time over its faults.
touch_filter='^BM_FirstTouch/2048/1023$'
for ((round = 1; round <= rounds; ++round)); do
  echo "round $round of $rounds: native" >&2
  medians "$filter" "$native" >>"$out/native"
  medians "$touch_filter" "$native" >>"$out/native-touch"
  echo "round $round of $rounds: Wine" >&2
  medians "$filter" wine_bench "$windows" >>"$out/wine"
  medians "$touch_filter" wine_bench "$windows" >>"$out/wine-touch"
done

# --- the table --------------------------------------------------------------
# Each side's figure is the lower of its rounds. "Wine apart" takes off the
# Wine side what the page faults it took beyond the native side's cost there
# (faults x one fresh page's cost under Wine): the Windows heap hands a decode
# fresh pages for every large block it allocates, glibc's keeps them warm.
awk '
  FILENAME ~ /wine-touch$/ { if ($3 > 0 && (!wpage || $2 / $3 < wpage)) wpage = $2 / $3; next }
  FILENAME ~ /native-touch$/ { next }
  FNR == 1 { side++ }
  { t = $2 + 0; key = $1
    if (side == 1) { if (!(key in n) || t < n[key]) { n[key] = t; nf[key] = $3 } }
    else if (!(key in w) || t < w[key]) { w[key] = t; wf[key] = $3 } }
  END {
    for (k in n) {
      if (!(k in w)) continue
      apart = "-"
      if (wpage && wf[k] != "-" && nf[k] != "-" && n[k] > 0) {
        extra = wf[k] - nf[k]; if (extra < 0) extra = 0
        apart = sprintf("%.2f", (w[k] - extra * wpage) / n[k])
      }
      printf "| %s | %.3f | %.3f | %.2f | %s | %s | %s |\n", k, n[k], w[k], (n[k] > 0 ? w[k] / n[k] : 0),
        nf[k] == "-" ? "-" : sprintf("%.0f", nf[k]), wf[k] == "-" ? "-" : sprintf("%.0f", wf[k]), apart
    }
    if (wpage) printf "one fresh page under Wine: %.2f us\n", wpage * 1000 > "/dev/stderr"
  }' "$out/native" "$out/wine" "$out/native-touch" "$out/wine-touch" | sort >"$out/table"
echo "| benchmark | native ms | Wine ms | Wine / native | native faults | Wine faults | Wine / native, fresh pages apart |"
echo "|---|---:|---:|---:|---:|---:|---:|"
cat "$out/table"
