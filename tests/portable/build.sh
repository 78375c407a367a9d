#!/usr/bin/env bash
# Makes the portable build from this build tree into OUT, as `cmake --build BUILD --target
# portable` does (the fixture of the other portable tests). Arguments after OUT go to
# packaging/portable.sh.
set -euo pipefail
out=$1; shift
rm -rf "$out"
mkdir -p "$out"
bash "$(dirname "$0")/../../packaging/portable.sh" "$@" --out "$out" >"$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
archives=("$out"/*.tar.gz)
[ ${#archives[@]} -eq 1 ] && [ -f "${archives[0]}" ] || { echo "FAIL: no single archive in $out: ${archives[*]}"; exit 1; }
echo "ok: ${archives[0]} ($(du -k "${archives[0]}" | cut -f1) KiB)"
