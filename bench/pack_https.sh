#!/usr/bin/env bash
# The pack benchmark over HTTPS and HTTP/2 (bench/pack.sh --https): the same 200 items, served
# as static files by Debian's nginx over TLS with HTTP/2 on loopback (a certificate made for the
# run, no added latency). Interleaved runs of
#   - the engine's parallel path (downloads and verifies), and the same from a second server of
#     that nginx over TLS with HTTP/1.1 only (what HTTP/2 itself costs, TLS aside), against
#   - curl --http2 --parallel --parallel-max 6 alone, and
#   - the same curl followed by openssl dgst -sha256 of every file;
# then the whole install sequence (downloads, cleaning, placement into the game folder) against
# the same job by hand: curl, openssl dgst, cp into the game folder, sync.
# Prints medians of wall time, CPU time (user + system) and peak resident memory, and ratios.
# Not a test: run it by hand. Usage: bench/pack.sh --https [--quick] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
items=200 runs=7
if [[ ${1:-} == --quick ]]; then items=40 runs=1; shift; fi
build=${1:-build}
driver=$(realpath "$build/bench/bench_pack")
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || { echo "bench/pack.sh --https needs nginx (scripts/setup installs nginx-light)"; exit 1; }
for tool in curl openssl python3; do
    command -v "$tool" >/dev/null || { echo "bench/pack.sh --https needs $tool"; exit 1; }
done

scratch=$(mktemp -d)
nginx_pid=
cleanup() {
    if [[ -n $nginx_pid ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export HOME=$scratch/home XDG_CACHE_HOME=$scratch/home/.cache XDG_STATE_HOME=$scratch/home/.local/state
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy SSL_CERT_DIR
mkdir -p "$HOME"

python3 bench/pack_make.py "$scratch/files" "$items" >"$scratch/list"
total=$(du -sm --apparent-size "$scratch/files" | cut -f1)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
# The engine trusts the run's certificate through SSL_CERT_FILE, and still reads the system's
# certificate folders as it always does; curl is given the same file.
export SSL_CERT_FILE=$scratch/cert.pem

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
start_nginx() {
    local port=$1 port1=$2 d=$scratch/nginx
    mkdir -p "$d"
    cat >"$d/nginx.conf" <<EOF
daemon off;
master_process off;
pid $d/nginx.pid;
error_log $d/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $d/body;
  proxy_temp_path $d/proxy;
  fastcgi_temp_path $d/fastcgi;
  uwsgi_temp_path $d/uwsgi;
  scgi_temp_path $d/scgi;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $scratch/cert.pem;
    ssl_certificate_key $scratch/key.pem;
    root $scratch/files;
  }
  # The same over TLS with HTTP/1.1 only: what HTTP/2 itself costs, TLS aside.
  server {
    listen 127.0.0.1:$port1 ssl;
    ssl_certificate $scratch/cert.pem;
    ssl_certificate_key $scratch/key.pem;
    root $scratch/files;
  }
}
EOF
    "$nginx" -p "$d" -c "$d/nginx.conf" -e "$d/error.log" >/dev/null 2>&1 &
    nginx_pid=$!
}
# The port is free when picked but not held; nginx exits at once when another program took it.
for _ in 1 2 3 4 5; do
    port=$(free_port) port1=$(free_port)
    start_nginx "$port" "$port1"
    for _ in $(seq 100); do
        curl -sf --cacert "$scratch/cert.pem" -o /dev/null "https://127.0.0.1:$port/item-000.jar" &&
            curl -sf --cacert "$scratch/cert.pem" -o /dev/null "https://127.0.0.1:$port1/item-000.jar" && break
        kill -0 "$nginx_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$nginx_pid" 2>/dev/null && break
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=
done
[[ -n $nginx_pid ]] || { echo "nginx did not start"; cat "$scratch/nginx/error.log"; exit 1; }
base="https://127.0.0.1:$port" base1="https://127.0.0.1:$port1"
cut -d' ' -f1 "$scratch/list" | while read -r name; do
    printf 'url = "%s/%s"\noutput = "%s/hand/cache/%s"\n' "$base" "$name" "$scratch" "$name"
done >"$scratch/curl.cfg"
curl=(curl -sS --create-dirs --http2 --parallel --parallel-max 6 --cacert "$scratch/cert.pem" -K "$scratch/curl.cfg")
hand_download="${curl[*]@Q}"
hand_digest="openssl dgst -sha256 '$scratch'/hand/cache/* >/dev/null"
hand_place="mkdir -p '$scratch'/hand/game/mods && cp '$scratch'/hand/cache/* '$scratch'/hand/game/mods/ && sync"

# One line of costs: wall user system maxrss_kib.
cost() { python3 bench/rusage.py "$@"; }
fresh() { rm -rf "$scratch/$1" && mkdir -p "$scratch/$1"; }

cat "$scratch/files/"* >/dev/null  # the page cache holds the pack for every contender
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" >&2
for run in $(seq "$runs"); do
    fresh engine
    cost "$driver" parallel "$scratch/list" "$base" "$scratch/engine" >>"$scratch/engine.txt"
    fresh engine
    cost "$driver" parallel "$scratch/list" "$base1" "$scratch/engine" >>"$scratch/engine-h1.txt"
    fresh hand
    cost "${curl[@]}" >>"$scratch/curl.txt"
    fresh hand
    cost sh -c "$hand_download && $hand_digest" >>"$scratch/curl-dgst.txt"
    fresh install
    cost "$driver" install "$scratch/list" "$base" "$scratch/install" >>"$scratch/install.txt"
    fresh hand
    cost sh -c "$hand_download && $hand_digest && $hand_place" >>"$scratch/hand.txt"
    echo "run $run of $runs done" >&2
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" >&2

# The median of column c of a file of cost lines.
median() {
    awk -v c="$2" '{print $c}' "$scratch/$1.txt" | sort -n |
        awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() {
    printf '%-34s %6.3f  %6.3f + %6.3f  %7.1f\n' "$1" "$(median "$2" 1)" "$(median "$2" 2)" "$(median "$2" 3)" \
        "$(awk -v k="$(median "$2" 4)" 'BEGIN { print k / 1024 }')"
}
echo "$items items, $total MiB, nginx over TLS with HTTP/2 on loopback; medians of $runs interleaved runs"
printf '%-34s %6s  %15s  %7s\n' "" "wall s" "user + system s" "peak MiB"
row "engine (downloads and verifies)" engine
row "engine over HTTP/1.1 (TLS)" engine-h1
row "curl --http2 --parallel" curl
row "curl, then openssl dgst" curl-dgst
row "engine's whole install sequence" install
row "by hand: curl, dgst, cp, sync" hand
e=$(median engine 1)
echo "engine/(curl then dgst) $(ratio "$e" "$(median curl-dgst 1)")  (goal <= 1.0)"
echo "engine/curl             $(ratio "$e" "$(median curl 1)")  (goal <= 1.3)"
echo "install/by hand         $(ratio "$(median install 1)" "$(median hand 1)")  (goal <= 1.5)"
echo "engine's peak memory    $(median engine 4) KiB  (goal under 32768)," \
    "over HTTP/1.1 with TLS $(median engine-h1 4) KiB (goal: HTTP/2 no more)"
