#!/usr/bin/env bash
# The whole install sequence (downloads, verification, cleaning, placement into the game folder)
# against what a player could run by hand, side by side, medians of interleaved runs:
#   first run    the engine's install with an empty cache and game folder, against
#                curl --parallel --parallel-max 6 fetching the same addresses (40 ms before each
#                first byte), and against the whole job by hand: that curl, then openssl dgst,
#                cp into a game folder and sync (the durability the engine's commit gives);
#   credits      the player reads the credits for 3 s while the downloads run, from a server
#                that sends at most RATE MiB/s in all; Install to Done, against curl --parallel
#                on the same capped server;
#   cached run   everything in the cache, the game folder emptied: the engine's install against
#                openssl dgst -sha256 of the cached files, cp of them into the game folder, sync;
# with the peak resident memory of each engine run.
# Not a test: run it by hand.
# Usage: bench/sequence.sh [--quick] [--items N] [--rate MIB] [BUILD_DIR]
#   --quick: 40 items, one run of each, to check the script itself.
#   --items N: the pack's size in items (default 200, about 150 MiB; pack_make.py's shape).
#   --rate MIB: the credits server's cap (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
items=200 runs=5 rate=20 credits=3
while [[ $# -gt 0 ]]; do
    case $1 in
        --quick) items=40 runs=1; shift ;;
        --items) items=$2; shift 2 ;;
        --rate) rate=$2; shift 2 ;;
        *) break ;;
    esac
done
build=${1:-build}
driver=$(realpath "$build/bench/bench_pack")
for tool in curl openssl python3; do
    command -v "$tool" >/dev/null || { echo "bench/sequence.sh needs $tool (scripts/setup installs it)"; exit 1; }
done

scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home XDG_CACHE_HOME=$scratch/home/.cache XDG_STATE_HOME=$scratch/home/.local/state
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy
mkdir -p "$HOME"

python3 bench/pack_make.py "$scratch/files" "$items" >"$scratch/list"
total=$(du -sm --apparent-size "$scratch/files" | cut -f1)

# serve NAME DELAY_MS [RATE]: a pack server; its address in $scratch/NAME.base.
serve() {
    python3 bench/pack_server.py "$scratch/files" "$2" "$scratch/$1.port" ${3:+"$3"} &
    pids+=($!)
    for _ in $(seq 100); do [[ -s $scratch/$1.port ]] && break; sleep 0.1; done
    local base="http://127.0.0.1:$(cat "$scratch/$1.port")"
    echo "$base" >"$scratch/$1.base"
    cut -d' ' -f1 "$scratch/list" | while read -r name; do
        printf 'url = "%s/%s"\noutput = "%s/curl/%s"\n' "$base" "$name" "$scratch" "$name"
    done >"$scratch/$1.curl"
}
serve open 40
serve capped 40 "$rate"
open_base=$(cat "$scratch/open.base") capped_base=$(cat "$scratch/capped.base")

now() { date +%s%N; }
# Wall time of a command in seconds (process start included); its output in $scratch/out.
timed() {
    local start end
    start=$(now)
    "$@" >"$scratch/out" 2>"$scratch/stderr" || { cat "$scratch/stderr" >&2; exit 1; }
    end=$(now)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e9 }'
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$scratch/out"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f\n", k / 1024 }'; }
fresh() { rm -rf "$scratch/$1" && mkdir -p "$scratch/$1"; }
game=$HOME/.minecraft

cat "$scratch/files/"* >/dev/null  # warm the page cache for every contender
first=() first_rss=() cu=() job=() cr=() cr_rss=() cu_capped=() cached=() cached_rss=() hand=()
for run in $(seq "$runs"); do
    rm -rf "$HOME" && mkdir -p "$HOME"
    first+=("$(timed "$driver" install "$scratch/list" "$open_base" "$HOME")")
    first_rss+=("$(field maxrss_kib)")
    fresh curl
    cu+=("$(timed curl -s --parallel --parallel-max 6 -K "$scratch/open.curl")")
    fresh curl
    fresh by-hand
    job+=("$(timed sh -c "curl -s --parallel --parallel-max 6 -K '$scratch/open.curl' && openssl dgst -sha256 '$scratch'/curl/* >/dev/null && cp '$scratch'/curl/* '$scratch/by-hand/' && sync")")

    rm -rf "$HOME" && mkdir -p "$HOME"
    timed env CREDITS_SECONDS="$credits" "$driver" credits "$scratch/list" "$capped_base" "$HOME" >/dev/null
    cr+=("$(field seconds)")
    cr_rss+=("$(field maxrss_kib)")
    fresh curl
    cu_capped+=("$(timed curl -s --parallel --parallel-max 6 -K "$scratch/capped.curl")")

    # The cached run: the cache of the credits run, written back first, the game folder emptied.
    sync
    rm -rf "$game" && mkdir -p "$game/versions/forge"
    cached+=("$(timed "$driver" install "$scratch/list" "$open_base" "$HOME")")
    cached_rss+=("$(field maxrss_kib)")
    fresh by-hand
    cache=$HOME/.cache/pemberoak-modpack-installer
    hand+=("$(timed sh -c "openssl dgst -sha256 '$cache'/item-* >/dev/null && cp '$cache'/item-* '$scratch/by-hand/' && sync")")
    echo "run $run of $runs done" >&2
done

m() { printf '%s\n' "$@" | median; }
m_first=$(m "${first[@]}") m_cu=$(m "${cu[@]}") m_job=$(m "${job[@]}") m_cr=$(m "${cr[@]}") m_cuc=$(m "${cu_capped[@]}")
m_cached=$(m "${cached[@]}") m_hand=$(m "${hand[@]}")
echo "$items items, $total MiB; medians of $runs interleaved runs (seconds, wall time)"
echo "first run    engine install         $m_first"
echo "             curl --parallel        $m_cu    engine/curl    $(ratio "$m_first" "$m_cu")  (goal <= 1.05)"
echo "             curl, dgst, cp, sync   $m_job    engine/by hand $(ratio "$m_first" "$m_job")"
echo "credits ${credits} s  engine Install to Done $m_cr    (server capped at $rate MiB/s)"
echo "             curl --parallel        $m_cuc    engine/curl    $(ratio "$m_cr" "$m_cuc")  (goal <= 0.5)"
echo "cached run   engine install         $m_cached"
echo "             dgst + cp + sync       $m_hand    engine/by hand $(ratio "$m_cached" "$m_hand")  (goal <= 2.0)"
echo "peak resident memory of the engine, MiB (goal under 48): first run $(mib "$(m "${first_rss[@]}")")," \
    "credits $(mib "$(m "${cr_rss[@]}")"), cached run $(mib "$(m "${cached_rss[@]}")")"
