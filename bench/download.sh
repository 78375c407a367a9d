#!/usr/bin/env bash
# Download-cache benchmark: download against curl, verify against openssl dgst and sha256sum,
# peak memory for a 16 MiB and a 256 MiB file. Usage: bench/download.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
driver=$(realpath "$build/bench/bench_download")

scratch=$(mktemp -d)
server_pid=
cleanup() {
    if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home XDG_CACHE_HOME=$scratch/home/.cache
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy
mkdir -p "$HOME" "$scratch/files" "$scratch/cache"

head -c $((16 << 20)) /dev/urandom >"$scratch/files/small.bin"
head -c $((256 << 20)) /dev/urandom >"$scratch/files/large.bin"
sum_small=$(sha256sum "$scratch/files/small.bin" | cut -d' ' -f1)
sum_large=$(sha256sum "$scratch/files/large.bin" | cut -d' ' -f1)

"$driver" serve "$scratch/files" >"$scratch/port" &
server_pid=$!
for _ in $(seq 50); do [[ -s $scratch/port ]] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$scratch/port")/large.bin"

now() { date +%s%N; }
# Wall time of a command in seconds.
timed() {
    local start end
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    echo "scale=4; ($end - $start) / 1000000000" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { echo "scale=3; $1 / $2" | bc; }

cat "$scratch/files/large.bin" >/dev/null  # warm the page cache for every contender
dl=() cu=() ve=() os=() ss=()
for _ in $(seq "$runs"); do
    rm -f "$scratch/cache/large.bin" "$scratch/curl.bin"
    dl+=("$(timed "$driver" download "$url" "$scratch/cache" large.bin "$sum_large")")
    cu+=("$(timed curl -s -o "$scratch/curl.bin" "$url")")
    ve+=("$(timed "$driver" verify "$scratch/cache" large.bin "$sum_large")")
    os+=("$(timed openssl dgst -sha256 "$scratch/cache/large.bin")")
    ss+=("$(timed sha256sum "$scratch/cache/large.bin")")
done
m_dl=$(printf '%s\n' "${dl[@]}" | median)
m_cu=$(printf '%s\n' "${cu[@]}" | median)
m_ve=$(printf '%s\n' "${ve[@]}" | median)
m_os=$(printf '%s\n' "${os[@]}" | median)
m_ss=$(printf '%s\n' "${ss[@]}" | median)

rss() { sed -n 's/.*maxrss_kib=\([0-9]*\).*/\1/p'; }
rm -f "$scratch/cache/"*
rss_dl_small=$("$driver" download "${url%large.bin}small.bin" "$scratch/cache" small.bin "$sum_small" | rss)
rss_dl_large=$("$driver" download "$url" "$scratch/cache" large.bin "$sum_large" | rss)
rss_ve_small=$("$driver" verify "$scratch/cache" small.bin "$sum_small" | rss)
rss_ve_large=$("$driver" verify "$scratch/cache" large.bin "$sum_large" | rss)

echo "256 MiB file, median of $runs runs (seconds, wall time including process start)"
echo "  download        $m_dl   curl -s -o         $m_cu   ratio $(ratio "$m_dl" "$m_cu")  (goal <= 1.25)"
echo "  verify          $m_ve   openssl dgst       $m_os   ratio $(ratio "$m_ve" "$m_os")  (goal <= 1.1)"
echo "                          sha256sum          $m_ss   ratio $(ratio "$m_ve" "$m_ss")"
echo "peak resident memory of the driver (KiB; goal: same for both sizes, under 32768)"
echo "  download        16 MiB: $rss_dl_small   256 MiB: $rss_dl_large"
echo "  verify          16 MiB: $rss_ve_small   256 MiB: $rss_ve_large"
