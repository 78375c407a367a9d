#!/usr/bin/env bash
# Times runs after the first, everything cached: an unchanged pack and an update of one item,
# against openssl dgst (and cp + sync) over the same files.
# Usage: bench/update.sh [BUILD_DIR] [ITEMS] [KIB_PER_ITEM] [RUNS]
#   (goals: unchanged pack at most 0.5 of openssl dgst; one item updated at most 0.25 of
#   openssl dgst + cp + sync)
set -euo pipefail
build=${1:-build}
driver=$build/bench/bench_update
[ -x "$driver" ] || { echo "missing $driver (configure with -DPEMBEROAK_BENCH=ON)" >&2; exit 1; }
"$driver" "${2:-200}" "${3:-768}" "${4:-3}"
