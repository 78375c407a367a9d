#!/usr/bin/env bash
# The whole installation through the real window, over HTTPS and HTTP/2: the installer built with
# an https address on a loopback port (its own build folder, the port chosen when that folder is
# configured and kept), a 150-item pack served by Debian's nginx over TLS with HTTP/2 on that
# port (a certificate made for the run, trusted through SSL_CERT_FILE), the window driven under
# Xvfb through the accessibility tree as a screen reader's user drives it: Continue, then Install
# as soon as the credits offer it, then the completion screen.
# Times read from the run's log:
#   Install to Done: "install: backup ..." to "installed";
#   credits to Done: the downloads begun on the credits screen to "installed" (the whole job);
#   and within that, when Install was pressed, when the downloads were verified, how long the
#   placement took, and the time from the later of Install and the downloads to Done.
# Against the same job by hand: curl --http2 --parallel --parallel-max 6, openssl dgst -sha256
# of every file, cp into a game folder, sync. Runs interleaved; prints medians and ratios.
# Not a test: run it by hand. Usage: bench/window_https.sh [--quick] [BUILD_DIR]
#   BUILD_DIR: default build-https; configured and built here when it holds no https build.
#   --quick: 20 items, one run of each, to check the script itself.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
items=150 runs=5
if [[ ${1:-} == --quick ]]; then items=20 runs=1; shift; fi
build=$(realpath -m "${1:-build-https}")
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || { echo "bench/window_https.sh needs nginx (scripts/setup installs nginx-light)"; exit 1; }
for tool in curl openssl python3 cmake ninja Xvfb xdotool dbus-daemon; do
    command -v "$tool" >/dev/null || { echo "bench/window_https.sh needs $tool (scripts/setup installs it)"; exit 1; }
done

# A free loopback port below the system's range of ephemeral ports (as scripts/test picks one):
# it is compiled into the build and must still be free at later runs.
free_port() {
    python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randrange(10000, max(10001, low))
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
else:
    raise SystemExit("no free loopback port below the ephemeral range")
PY
}

# The build: its address names the port; its key pair signs the description served.
# A folder that holds another build is left alone.
key=$build/pack-key.pem
if [[ -e $build/CMakeCache.txt ]]; then
    address=$(sed -n 's|^RESOURCE_DESCRIPTION_URL:[A-Z]*=||p' "$build/CMakeCache.txt")
    [[ $address =~ ^https://127\.0\.0\.1:[0-9]+/installer\.json$ && -s $key ]] || {
        echo "$build holds another build (for $address, or without this script's key): name another folder"
        exit 1
    }
else
    address="https://127.0.0.1:$(free_port)/installer.json"
    mkdir -p "$build"
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
    public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64)
    echo "configuring $build for $address" >&2
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRESOURCE_DESCRIPTION_URL="$address" \
        -DPACK_PUBLIC_KEY="$public" -DPEMBEROAK_TESTS=OFF -DPEMBEROAK_BENCH=OFF >/dev/null
fi
nice ninja -C "$build" -j2 pemberoak-modpack-installer >&2
binary=$build/pemberoak-modpack-installer
port=${address#https://127.0.0.1:}
port=${port%%/*}

# The window's helpers (Xvfb, the accessibility bus, the readers of the window) and a scratch
# folder that holds every HOME, removed with every process started here on exit.
source tests/tools/xvfb.sh
unset HTTP_PROXY http_proxy HTTPS_PROXY https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy SSL_CERT_DIR

# The pack, its signed description, and a certificate for 127.0.0.1.
pack=$SCRATCH/pack
python3 bench/pack_make.py "$pack" "$items" >"$SCRATCH/list"
echo "forge installer stand-in" >"$pack/forge-installer.jar"
forge_target=1.20.1-forge-47.2.0
python3 - "$pack" "$SCRATCH/list" "https://127.0.0.1:$port" "$forge_target" <<'PY'
import hashlib, json, os, sys
pack, listing, base, target = sys.argv[1:5]
forge = open(os.path.join(pack, "forge-installer.jar"), "rb").read()
resources = []
for line in open(listing):
    name, checksum = line.split()
    resources.append({"url": base + "/" + name, "name": name, "checksum": checksum, "target": "mods",
                      "unzip": False, "credits": {"name": name, "version": "1.0", "author": "bench", "website": ""}})
description = {
    "version": 1,
    "forge": {"url": base + "/forge-installer.jar", "name": "forge-installer.jar",
              "checksum": hashlib.sha256(forge).hexdigest(), "target": target, "unzip": False, "credits": None},
    "java": None,
    "resources": resources,
    "remove": ["mods"],
    "ignore": [],
}
with open(os.path.join(pack, "installer.json"), "w") as f:
    json.dump(description, f, indent=1)
PY
openssl pkeyutl -sign -inkey "$key" -rawin -in "$pack/installer.json" | base64 -w0 >"$pack/installer.json.sig"
echo >>"$pack/installer.json.sig"
total=$(du -cm --apparent-size "$pack"/item-* | tail -n1 | cut -f1)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$SCRATCH/key.pem" -out "$SCRATCH/cert.pem" 2>/dev/null

d=$SCRATCH/nginx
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
    ssl_certificate $SCRATCH/cert.pem;
    ssl_certificate_key $SCRATCH/key.pem;
    root $pack;
  }
}
EOF
"$nginx" -p "$d" -c "$d/nginx.conf" -e "$d/error.log" >/dev/null 2>&1 &
PIDS+=($!)
nginx_up() { curl -sf --cacert "$SCRATCH/cert.pem" -o /dev/null "https://127.0.0.1:$port/installer.json"; }
wait_until "$WAIT_LIMIT" nginx_up ||
    fail "nginx did not serve on port $port, compiled into $build (taken by another program? remove $build to pick another): $(cat "$d/error.log")"

start_xvfb
start_accessibility
export SSL_CERT_FILE=$SCRATCH/cert.pem

# Milliseconds since midnight of the first line of a run log whose text (after the time) begins
# with the pattern.
log_ms() {
    grep -m1 -E "^[0-9:.]+ $2" "$1" | awk '{ split($1, t, /[:.]/); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }'
}

# One installation through the window into a fresh HOME; appends the times above (seconds) to
# window.txt.
window_run() {
    local run=$1 home=$SCRATCH/run-$1/home
    mkdir -p "$home/.minecraft/versions/$forge_target" "$home/.minecraft/mods"
    echo "old mod" >"$home/.minecraft/mods/old-mod-0.1.jar"
    HOME=$home XDG_CACHE_HOME=$home/.cache "$binary" >"$SCRATCH/out" 2>"$SCRATCH/err" &
    APP=$!
    PIDS+=($APP)
    local press=(/usr/bin/python3 "$TOOLS/a11y_press.py" "$APP" "$WAIT_LIMIT")
    "${press[@]}" Continue || fail "pressing Continue: $(tail -n5 "$SCRATCH/err")"
    "${press[@]}" Install || fail "pressing Install: $(tail -n5 "$SCRATCH/err")"
    read_window "$APP" "$WAIT_LIMIT" Done Exit >/dev/null || fail "no completion screen: $(tail -n5 "$SCRATCH/err")"
    "${press[@]}" Exit || fail "pressing Exit"
    wait_exit "$APP" "$WAIT_LIMIT"
    [[ $EXIT_STATUS == 0 ]] || fail "the installer exited with $EXIT_STATUS: $(tail -n5 "$SCRATCH/err")"
    local log
    log=$(ls "$home/.local/state/pemberoak-modpack-installer"/run-*.log)
    while read -r name checksum; do
        [[ $(sha256sum <"$home/.minecraft/mods/$name" | cut -d' ' -f1) == "$checksum" ]] ||
            fail "mods/$name was not placed as served"
    done <"$SCRATCH/list"
    local begun install fetched cleaned placed installed
    begun=$(log_ms "$log" "prefetch: [0-9]")
    install=$(log_ms "$log" "install: backup")
    fetched=$(log_ms "$log" "prefetch: the items")
    cleaned=$(log_ms "$log" "cleaning:")
    placed=$(log_ms "$log" "placement:")
    installed=$(log_ms "$log" "installed$")
    [[ -n $begun && -n $install && -n $fetched && -n $cleaned && -n $placed && -n $installed ]] ||
        fail "the run log lacks its lines: $(cat "$log")"
    awk -v b="$begun" -v i="$install" -v f="$fetched" -v c="$cleaned" -v p="$placed" -v e="$installed" \
        'BEGIN { printf "%.3f %.3f %.3f %.3f %.3f %.3f\n", (e - i) / 1000, (e - b) / 1000, (i - b) / 1000,
                 (f - b) / 1000, (p - c) / 1000, (e - (f > i ? f : i)) / 1000 }' >>"$SCRATCH/window.txt"
    rm -rf "$SCRATCH/run-$run"
}

# The same job by hand: download, verify, place, write back; appends "WALL USER SYSTEM MAXRSS"
# to hand.txt.
base="https://127.0.0.1:$port"
cut -d' ' -f1 "$SCRATCH/list" | while read -r name; do
    printf 'url = "%s/%s"\noutput = "%s/hand/cache/%s"\n' "$base" "$name" "$SCRATCH" "$name"
done >"$SCRATCH/curl.cfg"
hand_run() {
    rm -rf "$SCRATCH/hand"
    python3 bench/rusage.py sh -c "curl -sS --create-dirs --http2 --parallel --parallel-max 6 \
        --cacert '$SCRATCH/cert.pem' -K '$SCRATCH/curl.cfg' &&
        openssl dgst -sha256 '$SCRATCH'/hand/cache/* >/dev/null &&
        mkdir -p '$SCRATCH'/hand/game/mods && cp '$SCRATCH'/hand/cache/* '$SCRATCH'/hand/game/mods/ && sync" \
        >>"$SCRATCH/hand.txt"
}

cat "$pack"/* >/dev/null  # the page cache holds the pack for both
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" >&2
for run in $(seq "$runs"); do
    window_run "$run"
    hand_run
    echo "run $run of $runs done" >&2
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" >&2

median() {
    awk -v c="$2" '{print $c}' "$SCRATCH/$1.txt" | sort -n |
        awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
install=$(median window 1) whole=$(median window 2) hand=$(median hand 1)
echo "$items items, $total MiB, nginx over TLS with HTTP/2 on loopback; medians of $runs interleaved runs (seconds)"
echo "window, Install to Done           $install"
echo "window, credits shown to Done     $whole"
echo "by hand: curl, dgst, cp, sync     $hand"
echo "Install to Done / by hand         $(ratio "$install" "$hand")  (goal <= 1.5)"
echo "credits to Done / by hand         $(ratio "$whole" "$hand")"
echo "within the window's run, from the credits shown: Install pressed $(median window 3), downloads verified" \
    "$(median window 4); placement took $(median window 5); from the later of Install and the downloads to Done $(median window 6)"
echo "each run: Install to Done, credits to Done, Install pressed, downloads verified, placement, the rest; by hand"
paste -d' ' "$SCRATCH/window.txt" <(cut -d' ' -f1 "$SCRATCH/hand.txt") | sed 's/^/  /'
