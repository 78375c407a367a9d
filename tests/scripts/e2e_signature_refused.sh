#!/usr/bin/env bash
# A binary built with a pack key, and a pack server taken over: the description now points a mod
# at the new owner's jar, next to the signature the author made for the genuine one. Continue
# ends on the error screen naming the signature; nothing is downloaded, and the game folder and
# the cache stay as they were. The crash report carries the same text.
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
dsn=${3:-}
[ -n "${PACK_PUBLIC_KEY:-}" ] || { echo "skipped: built without PACK_PUBLIC_KEY"; exit 77; }
start_pack_server "$PACK" "$PACK_PORT"
base="http://127.0.0.1:$PACK_PORT"

# The author's signature of the genuine description, published as a file of the pack.
curl -sSf "$base/installer.json.sig" -o "$PACK/installer.json.sig" || fail "no signature served"
# The takeover: the second mod's checksum and address now name a jar of the new owner.
echo "not the mod you wanted" >"$PACK/mods/lanternlight-0.9.5.jar"
sed -i 's|mods/lanternlight-0.9.4.jar|mods/lanternlight-0.9.5.jar|g' "$PACK/installer.json"
grep -q 'lanternlight-0.9.5.jar' "$PACK/installer.json" || fail "the description was not changed"

if [ -n "$dsn" ]; then
  report_port=${dsn##*:}
  report_port=${report_port%%/*}
  start_report_receiver "$report_port"
fi
state() {
  (cd "$HOME/.minecraft" && find . -printf '%p %s %M\n' | sort && find . -type f -exec md5sum {} + | sort)
  find "$XDG_CACHE_HOME" "$STATE_DIR" | sort
  ls -A "$HOME/.local/share" 2>/dev/null || true
}
start_xvfb
: >"$SCRATCH/requests"
start_installer "$binary"
before=$(state)
press_and_wait_resize                            # Continue: the error screen
screenshot "$WINDOW" 7-signature-refused

# (The server's log names each request more than once.)
[ "$(sort -u "$SCRATCH/requests")" = "GET /installer.json
GET /installer.json.sig" ] || fail "requests: $(cat "$SCRATCH/requests")"
[ "$(state)" = "$before" ] || fail "something was touched: $(diff <(echo "$before") <(state))"
[ -z "$(ls -A "$XDG_CACHE_HOME/pemberoak-modpack-installer")" ] || fail "the cache is not empty"

if [ -n "$dsn" ]; then
  press_until_exit 2 7-signature-refused         # Report error and exit
  [ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
  grep -q "the pack description's signature does not verify" "$SCRATCH/reports" ||
    fail "the report does not name the signature: $(cat "$SCRATCH/reports" 2>/dev/null)"
else
  press_until_exit 1 7-signature-refused         # Exit
  [ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
fi
echo "ok"
