#!/usr/bin/env bash
# Whole-pack benchmark: 200 items sized like a real pack (about 40% under 100 KiB, 50% up to
# 2 MiB, 10% up to 16 MiB; fixed seed) from a loopback server that waits 40 ms before each
# response's first byte and serves every connection on a thread of its own (HTTP/1.1, keep-alive).
# First run (empty cache): the engine's parallel path, curl --parallel --parallel-max 6,
# aria2c -j 6 and the sequential path, interleaved. Second run (everything cached): the engine
# against openssl dgst -sha256 of every file. Prints medians and ratios.
# Not a test: run it by hand. Usage: bench/pack.sh [--https] [--quick] [BUILD_DIR]
#   --quick: 40 items, one run of each, to check the script itself.
#   --https: the same pack from nginx over TLS with HTTP/2 instead (bench/pack_https.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --https ]]; then shift; exec bench/pack_https.sh "$@"; fi
items=200 runs=5
if [[ ${1:-} == --quick ]]; then items=40 runs=1; shift; fi
build=${1:-build}
driver=$(realpath "$build/bench/bench_pack")
for tool in curl aria2c openssl python3; do
    command -v "$tool" >/dev/null || { echo "bench/pack.sh needs $tool (scripts/setup installs it)"; exit 1; }
done

scratch=$(mktemp -d)
server_pid=
cleanup() {
    if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home XDG_CACHE_HOME=$scratch/home/.cache
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy
mkdir -p "$HOME"

python3 bench/pack_make.py "$scratch/files" "$items" >"$scratch/list"
total=$(du -sm --apparent-size "$scratch/files" | cut -f1)
python3 bench/pack_server.py "$scratch/files" 40 "$scratch/port" &
server_pid=$!
for _ in $(seq 100); do [[ -s $scratch/port ]] && break; sleep 0.1; done
base="http://127.0.0.1:$(cat "$scratch/port")"
cut -d' ' -f1 "$scratch/list" | sed "s|^|$base/|" >"$scratch/urls"
cut -d' ' -f1 "$scratch/list" | while read -r name; do
    printf 'url = "%s/%s"\noutput = "%s/curl/%s"\n' "$base" "$name" "$scratch" "$name"
done >"$scratch/curl.cfg"

now() { date +%s%N; }
# Wall time of a command in seconds (process start included).
timed() {
    local start end
    start=$(now)
    "$@" >/dev/null 2>"$scratch/stderr" || { cat "$scratch/stderr" >&2; exit 1; }
    end=$(now)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e9 }'
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
fresh() { rm -rf "$scratch/$1" && mkdir -p "$scratch/$1"; }

cat "$scratch/files/"* >/dev/null  # warm the page cache for every contender
par=() seq_=() cu=() ar=() cached=() dg=() rss=()
for run in $(seq "$runs"); do
    fresh engine
    par+=("$(timed "$driver" parallel "$scratch/list" "$base" "$scratch/engine")")
    fresh curl
    cu+=("$(timed curl -s --parallel --parallel-max 6 -K "$scratch/curl.cfg")")
    fresh aria2
    ar+=("$(timed aria2c -q -j 6 --allow-overwrite=true -d "$scratch/aria2" -i "$scratch/urls")")
    fresh sequential
    seq_+=("$(timed "$driver" sequential "$scratch/list" "$base" "$scratch/sequential")")
    echo "first run $run of $runs done" >&2
done
# The second run: everything in the cache already (written back first, so that no contender
# shares the disk with the writes of the first runs).
sync
cat "$scratch/engine/"* >/dev/null
for run in $(seq "$runs"); do
    cached+=("$(timed "$driver" parallel "$scratch/list" "$base" "$scratch/engine")")
    dg+=("$(timed sh -c "openssl dgst -sha256 '$scratch'/engine/* >/dev/null")")
done
fresh engine
rss_first=$("$driver" parallel "$scratch/list" "$base" "$scratch/engine" | sed -n 's/.*maxrss_kib=\([0-9]*\).*/\1/p')
rss_cached=$("$driver" parallel "$scratch/list" "$base" "$scratch/engine" | sed -n 's/.*maxrss_kib=\([0-9]*\).*/\1/p')

m_par=$(printf '%s\n' "${par[@]}" | median)
m_cu=$(printf '%s\n' "${cu[@]}" | median)
m_ar=$(printf '%s\n' "${ar[@]}" | median)
m_seq=$(printf '%s\n' "${seq_[@]}" | median)
m_cached=$(printf '%s\n' "${cached[@]}" | median)
m_dg=$(printf '%s\n' "${dg[@]}" | median)
echo "$items items, $total MiB, 40 ms before each first byte; median of $runs runs (seconds, wall time)"
echo "first run   engine (6 at once) $m_par"
echo "            curl --parallel    $m_cu    engine/curl       $(ratio "$m_par" "$m_cu")  (goal <= 1.1)"
echo "            aria2c -j 6        $m_ar    engine/aria2c     $(ratio "$m_par" "$m_ar")"
echo "            sequential path    $m_seq    sequential/engine $(ratio "$m_seq" "$m_par")  (goal >= 4)"
echo "cached run  engine             $m_cached"
echo "            openssl dgst       $m_dg    engine/openssl    $(ratio "$m_cached" "$m_dg")  (goal <= 0.7)"
echo "peak resident memory of the engine (KiB; goal under 49152): first run $rss_first, cached run $rss_cached"
