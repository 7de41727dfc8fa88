#!/usr/bin/env bash
# A long fuzzing campaign: runs fuzz targets side by side, each with its own
# workers (libFuzzer's fork mode, which goes on after a crash, leak, timeout
# or out-of-memory and keeps the input), from the project's seeds
# (build/default/samples, fuzz/seeds), fuzz/regress/ and ../shared/corpus/. What they find
# is merged into a corpus cache outside the repository, which the next
# campaign starts from. At the end: runs, exec/s, edges and findings per
# target.
#
#   bash scripts/fuzz-campaign.sh [-w WORKERS] [-m MINUTES] [-l MAX_LEN] [TARGET[=WORKERS]...]
#
# Without targets, every fuzz target runs, each with WORKERS (default 1)
# workers, for MINUTES (default 60). MAX_LEN bounds the inputs (longer seeds
# are cut): small inputs run faster. Cache: $DIBDECODE_FUZZ_CORPUS (default ~/.cache/dibdecode-fuzz-corpus):
# <target>/ the merged corpus, findings/<target>/ the inputs that failed,
# runs/<time>/ the logs.
set -euo pipefail
cd "$(dirname "$0")/.."
workers=1
minutes=60
max_len=()
while getopts "w:m:l:" opt; do
  case $opt in
    w) workers=$OPTARG ;;
    m) minutes=$OPTARG ;;
    l) max_len=(-max_len="$OPTARG") ;;
    *) sed -n '2,/^set /p' "$0" | sed '$d'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

. scripts/fuzz-common.sh
fuzz_build

root="${DIBDECODE_FUZZ_CORPUS:-$HOME/.cache/dibdecode-fuzz-corpus}"
run="$root/runs/$(date -u +%Y%m%dT%H%M%S)"
mkdir -p "$run/bin"
touch "$run/.start"
# Fork mode starts its workers from the program file: a copy keeps them on
# this build while the tree is rebuilt.
cp build/fuzz/fuzz/*Fuzzer "$run/bin/"

targets=()
if [ $# -eq 0 ]; then
  for t in "$run"/bin/*Fuzzer; do targets+=("$(basename "$t")=$workers"); done
else
  for t in "$@"; do [[ $t == *=* ]] && targets+=("$t") || targets+=("$t=$workers"); done
fi

seeds=("$PWD/build/default/samples" "$PWD/fuzz/regress" "$PWD/fuzz/seeds")
if [ -d ../shared/corpus ]; then
  while IFS= read -r d; do seeds+=("$d"); done \
    < <(find "$(cd ../shared/corpus && pwd)" -mindepth 1 -type d ! -path '*/reference*' | sort)
fi

echo "campaign: ${targets[*]} for $minutes min; logs in $run"
for entry in "${targets[@]}"; do
  name=${entry%%=*} n=${entry#*=}
  bin="$run/bin/$name"
  [ -x "$bin" ] || { echo "no fuzz target $name" >&2; exit 2; }
  mkdir -p "$root/$name" "$root/findings/$name" "$run/$name"
  dict="$(fuzz_dict "$name" "$run/$name")"
  [[ $dict == /* ]] || dict="$PWD/$dict"
  # New inputs go straight into the cache, the first folder.
  (cd "$run/$name" && exec "$bin" -fork="$n" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
     -max_total_time=$((minutes * 60)) -timeout=5 "${fuzz_limits[@]}" "${max_len[@]}" -dict="$dict" \
     -artifact_prefix="$root/findings/$name/" "$root/$name" "${seeds[@]}" >fuzz.log 2>&1) &
done
wait

# Keeps only the inputs that add coverage, and counts the edges they reach;
# the targets merge side by side.
for entry in "${targets[@]}"; do
  name=${entry%%=*}
  merged="$root/.merge-$name"
  rm -rf "$merged"; mkdir -p "$merged"
  (cd "$run/$name" && "$run/bin/$name" -merge=1 -timeout=5 "${fuzz_limits[@]}" "$merged" "$root/$name" "${seeds[@]}" \
     >merge.log 2>&1 || true) &
done
wait
summary="$run/summary.txt"
printf '%-18s %7s %11s %8s %7s %7s %s\n' target workers runs exec/s edges corpus "crash/leak/timeout/oom" | tee "$summary"
for entry in "${targets[@]}"; do
  name=${entry%%=*} n=${entry#*=}
  merged="$root/.merge-$name"
  if grep -q 'MERGE-OUTER: .* new coverage edges' "$run/$name/merge.log"; then
    rm -rf "$root/$name"; mv "$merged" "$root/$name"
  else
    rm -rf "$merged"; echo "merge of $name failed; kept the unmerged corpus (see $run/$name/merge.log)" >&2
  fi
  edges=$(grep -o '[0-9]* new coverage edges' "$run/$name/merge.log" | tail -n1 | cut -d' ' -f1)
  last=$(grep -E '^#[0-9]+: cov:' "$run/$name/fuzz.log" | tail -n1)
  runs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  secs=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$last")
  count() { find "$root/findings/$name" -maxdepth 1 -name "$1-*" -newer "$run/.start" | wc -l; }
  printf '%-18s %7s %11s %8s %7s %7s %s\n' "$name" "$n" "${runs:-?}" "$(( ${runs:-0} / (${secs:-0} > 0 ? secs : 1) ))" \
    "${edges:-?}" "$(ls "$root/$name" | wc -l)" "$(count crash)/$(count leak)/$(count timeout)/$(count oom)" | tee -a "$summary"
done
echo "findings: $root/findings/<target>/ (new ones are newer than $run/.start)"
