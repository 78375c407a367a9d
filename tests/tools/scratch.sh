# Shared steps of the shell tests (sourced, not run): a scratch folder holding HOME and
# XDG_CACHE_HOME, background processes ended on exit, and waits for events with a limit.
# The installer's state folder is the default one below that HOME (STATE_DIR): an
# XDG_STATE_HOME inherited from the caller would lead it to the real one.

set -euo pipefail
TOOLS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/pemberoak-$(basename "$0" .sh)-XXXXXX")
export HOME="$SCRATCH/home" XDG_CACHE_HOME="$SCRATCH/cache"
unset XDG_STATE_HOME
mkdir -p "$HOME" "$XDG_CACHE_HOME"
# The installer's journal, lock and notes of partial downloads.
STATE_DIR="$HOME/.local/state/pemberoak-modpack-installer"
# How long a test waits for something that takes a moment on an idle machine: generous, for a
# sanitizer build on cores that are busy with other work.
WAIT_LIMIT=60
PIDS=()

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs a command every 50 ms until it succeeds, for at most the given seconds; fails otherwise.
wait_until() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# A process that has ended but is not yet reaped (a zombie) counts as ended.
running() {
  kill -0 "$1" 2>/dev/null && [ "$(sed -n 's/^.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null)" != Z ]
}
ended() { ! running "$1"; }

# Waits for a child process to end within seconds; sets EXIT_STATUS (or "timeout").
wait_exit() {
  local pid=$1 seconds=$2
  EXIT_STATUS=timeout
  wait_until "$seconds" ended "$pid" || return 0
  EXIT_STATUS=0
  wait "$pid" || EXIT_STATUS=$?
}

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    wait_until 10 ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# Starts the pack server (scripts/pack-server.py) for root on port (0: the system picks) and waits
# until it listens: PACK_SERVER_PORT is its port, $SCRATCH/requests logs its requests. Extra
# arguments go to the server. With PACK_SIGNING_KEY (a binary built with a pack key) it signs the
# descriptions it serves.
start_pack_server() {
  local root=$1 port=$2; shift 2
  local sign=()
  [ -z "${PACK_SIGNING_KEY:-}" ] || sign=(--sign "$PACK_SIGNING_KEY")
  python3 "$TOOLS/../../scripts/pack-server.py" "$root" --port "$port" --port-file "$SCRATCH/port" \
    --log "$SCRATCH/requests" "${sign[@]}" "$@" 2>"$SCRATCH/server.log" &
  PIDS+=($!)
  wait_until "$WAIT_LIMIT" test -s "$SCRATCH/port" || fail "pack server did not start: $(cat "$SCRATCH/server.log")"
  PACK_SERVER_PORT=$(cat "$SCRATCH/port")
}

# The state folder's entries apart from the logs of runs (run-*.log) and the cache record, one a
# line. The cache record vouches only for files older than the clock's step, so whether a run
# writes it depends on how long ago the items were fetched: on a busy machine, even the first run.
state_files() { ls -A "$STATE_DIR" | grep -v -e '^run-.*\.log$' -e '^cache-record$' || true; }

# True once the pack server has been asked for a path that matches the pattern.
requested() { grep -q "$1" "$SCRATCH/requests" 2>/dev/null; }
