#!/usr/bin/env bash
# Unpacks one generated archive (2,000 files, 100 MiB, deflated) with the installer's
# unzip as an installation runs it (journaled, temporary names, synced at the end) and with
# Info-ZIP's `unzip -q`, alternating, and prints the median ratio.
# Usage: bench/unzip.sh [BUILD_DIR] [RUNS]   (goal: ratio at most 1.0)
set -euo pipefail
build=${1:-build}
runs=${2:-5}
driver=$build/bench/bench_unzip
[ -x "$driver" ] || { echo "missing $driver (configure with -DPEMBEROAK_BENCH=ON)" >&2; exit 1; }
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "needs zip and unzip" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-unzip-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$driver" generate "$work/in"
(cd "$work/in" && zip -q -r -6 "$work/bench.zip" .)
echo "archive: $(zipinfo -t "$work/bench.zip")"

now() { date +%s.%N; }
ours=() theirs=() ratios=()
for ((i = 1; i <= runs; i++)); do
    rm -rf "$work/out" "$work/out.journal"
    a=$("$driver" run "$work/bench.zip" "$work/out")
    rm -rf "$work/out" && mkdir "$work/out"
    s=$(now); unzip -q "$work/bench.zip" -d "$work/out"; e=$(now)
    b=$(awk -v s="$s" -v e="$e" 'BEGIN {print e - s}')
    ours+=("$a") theirs+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN {print a / b}')")
    printf 'run %d: ours %.3f s, unzip -q %.3f s\n' "$i" "$a" "$b"
done
# The unpacked trees must match, or the timing means nothing.
rm -rf "$work/out" "$work/out.journal" "$work/out2" && mkdir "$work/out2"
"$driver" run "$work/bench.zip" "$work/out" >/dev/null
unzip -q "$work/bench.zip" -d "$work/out2"
diff -r "$work/out" "$work/out2" >/dev/null || { echo "unpacked trees differ" >&2; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
printf 'median: ours %.3f s, unzip -q %.3f s, ratio %.3f (goal <= 1.0)\n' \
    "$(median "${ours[@]}")" "$(median "${theirs[@]}")" "$(median "${ratios[@]}")"
