#!/usr/bin/env bash
# Times the credits screen's dry run of cleaning over a game folder of 100,000 entries.
# Usage: bench/preview.sh [BUILD_DIR] [RUNS]   (goal: slowest median under 0.5 s)
set -euo pipefail
build=${1:-build}
runs=${2:-5}
driver=$build/bench/bench_preview
[ -x "$driver" ] || { echo "missing $driver (configure with -DPEMBEROAK_BENCH=ON)" >&2; exit 1; }
"$driver" "$runs"
