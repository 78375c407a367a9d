#!/usr/bin/env bash
# Builds the Debian package from this build tree with CPack into OUT (the fixture of the other
# package tests), as scripts/package does.
set -euo pipefail
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb in $out: ${debs[*]}"; exit 1; }
echo "ok: ${debs[0]}"
