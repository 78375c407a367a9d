#!/usr/bin/env bash
# pemberoak-pack as an author runs it: usage errors, describe of the demo pack, check of the
# result served on loopback (plain lines when piped, a progress bar on a terminal), and a broken
# copy whose faults are all named with a non-zero status.
source "$(dirname "$0")/../tools/scratch.sh"
tool=$1
export TMPDIR="$SCRATCH/tmp"
mkdir -p "$TMPDIR"

# Usage: one line naming the problem and one saying where the help is, nothing else; status 2.
# --help, help COMMAND, COMMAND --help and --version: status 0.
usage_error() {  # ARGS... -> the two lines expected on stderr are in $expected
  local status=0
  "$tool" "$@" >"$SCRATCH/out" 2>"$SCRATCH/err" || status=$?
  [ "$status" = 2 ] || fail "$*: status $status"
  [ ! -s "$SCRATCH/out" ] || fail "$*: wrote to standard output: $(cat "$SCRATCH/out")"
  [ "$(cat "$SCRATCH/err")" = "$expected" ] || fail "$*: usage error reads: $(cat "$SCRATCH/err")"
}
expected=$'pemberoak-pack: describe needs the pack\'s folder\nsee: pemberoak-pack help describe'
usage_error describe
expected=$'pemberoak-pack: add: unknown option --sha\nsee: pemberoak-pack help add'
usage_error add d https://h/a.jar --sha
expected=$'pemberoak-pack: unknown command publish\nsee: pemberoak-pack --help'
usage_error publish
"$tool" --help >"$SCRATCH/out" || fail "--help: status $?"
grep -q -- '--forge-target' "$SCRATCH/out" || fail "--help does not document --forge-target"
"$tool" --version >"$SCRATCH/out" || fail "--version: status $?"
[ "$(cat "$SCRATCH/out")" = "pemberoak-pack $2" ] || fail "--version: $(cat "$SCRATCH/out"), not $2"
for command in init add describe check diff keygen sign; do
  "$tool" help "$command" >"$SCRATCH/out" || fail "help $command: status $?"
  "$tool" "$command" --help >"$SCRATCH/out2" || fail "$command --help: status $?"
  cmp -s "$SCRATCH/out" "$SCRATCH/out2" || fail "help $command and $command --help differ"
  grep -q "^Usage: pemberoak-pack $command" "$SCRATCH/out" || fail "help $command: no usage line"
  grep -q "^  pemberoak-pack $command " "$SCRATCH/out" || fail "help $command: no example"
  ! grep -q '^keygen KEYFILE' "$SCRATCH/out" || [ "$command" = keygen ] || fail "help $command: the whole help"
done

# The demo pack with a Forge installer stand-in, described for the address it is served at.
pack="$SCRATCH/pack"
mkdir -p "$pack"
cp -r "$TOOLS/../../demo/pack/." "$pack/"
rm "$pack/installer.json"
# A Forge installer stand-in whose installer profile names the version it installs.
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("install_profile.json", "{\"version\": \"1.20.1-forge-47.2.0\"}")' \
  "$pack/forge-installer.jar"
echo "Welcome to Pemberoak" >"$pack/readme.txt"
# A name as authors write them: blanks and umlauts, served percent-encoded.
echo "a mod with a name" >"$pack/mods/Grüße Ärger 1.0.jar"
start_pack_server "$pack" 0
base="http://127.0.0.1:$PACK_SERVER_PORT"
cat >"$SCRATCH/credits.json" <<'EOF'
{"mods/oakworks-1.2.0.jar": {"name": "Oakworks", "version": "1.2.0", "author": "Pemberoak Team"},
 "mods/lanternlight-0.9.4.jar": {"name": "Lantern Light", "version": "0.9.4", "author": "Ada & Bo"},
 "mods/pemberoak-trails-2.0.1.jar": {"name": "Pemberoak Trails", "version": "2.0.1", "author": "Mira"},
 "mods/Grüße Ärger 1.0.jar": {"name": "Grüße", "version": "1.0", "author": "Ärger"}}
EOF

"$tool" describe "$pack" --base-url "$base" --forge forge-installer.jar --forge-target 1.20.1-forge-47.2.0 \
  --unzip pemberoak-config.zip=. --remove mods --remove 'config/*' --ignore config/personal.cfg \
  --credits "$SCRATCH/credits.json" -o "$pack/installer.json" 2>"$SCRATCH/err" || fail "describe: status $?"
grep -q '"version": 1' "$pack/installer.json" || fail "no version 1 in $(cat "$pack/installer.json")"
# A summary line and nothing else: plain http on loopback is no warning.
grep -qx "described 7 items, .*, into $pack/installer.json" "$SCRATCH/err" || fail "no summary line: $(cat "$SCRATCH/err")"
[ "$(wc -l <"$SCRATCH/err")" = 1 ] || fail "describe of a good loopback pack said more: $(cat "$SCRATCH/err")"

# Piped: plain lines, an all-good table, status 0.
status=0
"$tool" check "$base/installer.json" >"$SCRATCH/out" 2>"$SCRATCH/err" || status=$?
[ "$status" = 0 ] || fail "check of a good pack: status $status: $(cat "$SCRATCH/out" "$SCRATCH/err")"
grep -q '^all 7 items are good$' "$SCRATCH/out" || fail "no all-good line: $(cat "$SCRATCH/out")"
[ "$(grep -c ' in .* s (' "$SCRATCH/err")" = 7 ] || fail "not one plain line per item: $(cat "$SCRATCH/err")"
if grep -q $'\r' "$SCRATCH/err"; then fail "carriage returns on a pipe"; fi
# The same description read from the file.
"$tool" check "$pack/installer.json" >"$SCRATCH/out" 2>/dev/null || fail "check of the file: status $?"
# --strict passes a good pack on a test server: plain http on loopback is no warning.
"$tool" check --strict "$base/installer.json" >"$SCRATCH/out" 2>/dev/null || fail "check --strict on loopback: status $?: $(cat "$SCRATCH/out")"
# --strict counts a warning (mods without credits) as a failure, for an author's CI.
"$tool" describe "$pack" --base-url "$base" --forge forge-installer.jar --forge-target 1.20.1-forge-47.2.0 \
  --unzip pemberoak-config.zip=. --remove mods -o "$SCRATCH/bare.json" 2>"$SCRATCH/err" || fail "describe without credits: status $?"
grep -qx '  no credits file (--credits, or "credits" in pemberoak-pack.json): .*4 mods.*' "$SCRATCH/err" ||
  fail "no warning about the missing credits: $(cat "$SCRATCH/err")"
status=0
"$tool" check --strict "$SCRATCH/bare.json" >"$SCRATCH/out" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "check --strict with a warning: status $status"
grep -q '^all 7 items are good$' "$SCRATCH/out" && grep -qx -- '--strict: the warnings count as faults' "$SCRATCH/out" &&
  grep -qx '  no mod has credits: .*' "$SCRATCH/out" || fail "check --strict printed: $(cat "$SCRATCH/out")"

# Signing: keygen writes a private key only its owner can read and prints nothing but the
# public key; sign writes installer.json.sig; check --public-key verifies the published pair.
"$tool" keygen "$SCRATCH/author.pem" >"$SCRATCH/public" 2>"$SCRATCH/err" || fail "keygen: status $?"
[ "$(stat -c %a "$SCRATCH/author.pem")" = 600 ] || fail "key file mode $(stat -c %a "$SCRATCH/author.pem")"
grep -qxE '[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=' "$SCRATCH/public" && [ "$(wc -l <"$SCRATCH/public")" = 1 ] ||
  fail "keygen printed: $(cat "$SCRATCH/public")"
[ "$(cat "$SCRATCH/public")" = "$(openssl pkey -in "$SCRATCH/author.pem" -pubout -outform DER | tail -c 32 | base64)" ] ||
  fail "the printed key is not the private key's public half"
secret=$(sed -n 2p "$SCRATCH/author.pem")
if grep -qF "$secret" "$SCRATCH/public" "$SCRATCH/err"; then fail "keygen printed the private key"; fi
status=0
"$tool" keygen "$SCRATCH/author.pem" >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] && [ "$(sed -n 2p "$SCRATCH/author.pem")" = "$secret" ] || fail "keygen replaced a key: status $status"
"$tool" sign --key "$SCRATCH/author.pem" "$pack/installer.json" >"$SCRATCH/out" 2>"$SCRATCH/err" || fail "sign: status $?"
[ "$(cat "$SCRATCH/out")" = "wrote $pack/installer.json.sig" ] || fail "sign printed: $(cat "$SCRATCH/out")"
if grep -qF "$secret" "$SCRATCH/out" "$SCRATCH/err"; then fail "sign printed the private key"; fi
# The signature is what openssl makes with the same key.
[ "$(cat "$pack/installer.json.sig")" = "$(openssl pkeyutl -sign -inkey "$SCRATCH/author.pem" -rawin -in "$pack/installer.json" | base64 -w0)" ] ||
  fail "the signature differs from openssl's"
"$tool" check --public-key "$(cat "$SCRATCH/public")" "$base/installer.json" >"$SCRATCH/out" 2>/dev/null ||
  fail "check of the signed pack: status $?: $(cat "$SCRATCH/out")"
grep -qx 'description signature: ok' "$SCRATCH/out" || fail "no signature line: $(cat "$SCRATCH/out")"
# Describing again without signing removes the signature of the old description, and says so;
# describe --sign writes both again in one step.
"$tool" describe "$pack" --base-url "$base" --forge forge-installer.jar --forge-target 1.20.1-forge-47.2.0 \
  --unzip pemberoak-config.zip=. --remove mods --remove 'config/*' --remove logs/old.log --credits "$SCRATCH/credits.json" -o "$pack/installer.json" \
  2>"$SCRATCH/err" || fail "describe again: status $?"
[ ! -e "$pack/installer.json.sig" ] || fail "a stale signature stayed beside the new description"
grep -q "^pemberoak-pack: removed $pack/installer.json.sig: it signed the old description" "$SCRATCH/err" ||
  fail "the removal was not said: $(cat "$SCRATCH/err")"
"$tool" describe "$pack" --base-url "$base" --forge forge-installer.jar --forge-target 1.20.1-forge-47.2.0 \
  --unzip pemberoak-config.zip=. --remove mods --remove 'config/*' --ignore config/personal.cfg \
  -o "$pack/installer.json" --sign "$SCRATCH/author.pem" 2>"$SCRATCH/err" || fail "describe --sign: status $?"
grep -q "(signed: $pack/installer.json.sig)$" "$SCRATCH/err" || fail "describe --sign said: $(cat "$SCRATCH/err")"
"$tool" check --public-key "$(cat "$SCRATCH/public")" "$base/installer.json" >"$SCRATCH/out" 2>/dev/null ||
  fail "check after describe --sign: status $?: $(cat "$SCRATCH/out")"
# The project file can name the key's file: describe -o then signs with it.
cat >"$pack/pemberoak-pack.json" <<EOF
{"base-url": "$base", "forge": "forge-installer.jar", "forge-target": "1.20.1-forge-47.2.0",
 "unzip": {"pemberoak-config.zip": "."}, "remove": ["mods", "config/*"], "ignore": ["config/personal.cfg"],
 "sign-key": "$SCRATCH/author.pem"}
EOF
"$tool" describe "$pack" -o "$pack/installer.json" 2>"$SCRATCH/err" || fail "describe with the project's key: status $?"
grep -q "(signed: $pack/installer.json.sig)$" "$SCRATCH/err" || fail "describe with the project's key said: $(cat "$SCRATCH/err")"
"$tool" check --public-key "$(cat "$SCRATCH/public")" "$base/installer.json" >"$SCRATCH/out" 2>/dev/null ||
  fail "check after describe with the project's key: status $?: $(cat "$SCRATCH/out")"
"$tool" describe "$pack" >/dev/null 2>"$SCRATCH/err" || fail "describe to standard output with a key: status $?"
grep -q "^pemberoak-pack: not signed: the description went to standard output" "$SCRATCH/err" ||
  fail "describe to standard output with a key said: $(cat "$SCRATCH/err")"
rm "$pack/pemberoak-pack.json"
# Signing that fails leaves no old signature behind either.
status=0
"$tool" describe "$pack" --base-url "$base" --forge forge-installer.jar --forge-target 1.20.1-forge-47.2.0 \
  --unzip pemberoak-config.zip=. --remove mods --remove 'config/*' --ignore config/personal.cfg \
  -o "$pack/installer.json" --sign "$SCRATCH/missing.pem" 2>"$SCRATCH/err" || status=$?
[ "$status" = 1 ] && [ ! -e "$pack/installer.json.sig" ] || fail "describe --sign with no key: status $status, $(ls "$pack")"
# A link planted where the signature goes is replaced, never written through.
echo "keep me" >"$SCRATCH/victim"
ln -s "$SCRATCH/victim" "$pack/installer.json.sig"
"$tool" sign --key "$SCRATCH/author.pem" "$pack/installer.json" >/dev/null || fail "sign over a link: status $?"
[ "$(cat "$SCRATCH/victim")" = "keep me" ] && [ ! -L "$pack/installer.json.sig" ] || fail "sign wrote through a link"
"$tool" keygen "$SCRATCH/other.pem" >"$SCRATCH/other" 2>/dev/null
status=0
"$tool" check --public-key "$(cat "$SCRATCH/other")" "$base/installer.json" >"$SCRATCH/out" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "check with another key: status $status"
grep -qxF "  description: signature: the pack description's signature does not verify" "$SCRATCH/out" ||
  fail "no signature fault: $(cat "$SCRATCH/out")"

# On a terminal: a bar redrawn with bytes and rate.
script -qec "'$tool' check '$base/installer.json'" /dev/null >"$SCRATCH/tty" </dev/null || fail "check on a terminal: status $?"
grep -q $'\r\\[#*-*\\] [0-9]/7 .*/s' "$SCRATCH/tty" || fail "no progress bar on a terminal: $(cat -v "$SCRATCH/tty")"
# Every server announced its size: the bar counts bytes of the whole run against the total.
grep -q $'\r\\[#*-*\\] [0-9]/7 .*/s  [0-9.]* [kMG]*B of [0-9.]* [kMG]*B' "$SCRATCH/tty" ||
  fail "no total on the progress bar: $(cat -v "$SCRATCH/tty")"

# A private key kept in the pack folder is refused loudly and left out.
cp "$SCRATCH/author.pem" "$pack/author.pem"
"$tool" describe "$pack" --base-url "$base" --remove 'mods/*' >"$SCRATCH/described" 2>"$SCRATCH/err" ||
  fail "describe with a key in the folder: status $?"
grep -q "^pemberoak-pack: REFUSED TO PUBLISH author.pem: it looks like a private key" "$SCRATCH/err" ||
  fail "no refusal of the key: $(cat "$SCRATCH/err")"
if grep -q 'author.pem' "$SCRATCH/described"; then fail "the key was described"; fi
rm "$pack/author.pem"

# A broken copy: every fault named, status 1.
python3 - "$pack/installer.json" "$pack/broken.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["version"] = 2
items = {r["name"]: r for r in d["resources"]}
items["oakworks-1.2.0.jar"]["checksum"] = "0" * 64
items["lanternlight-0.9.4.jar"]["url"] += ".missing"
items["readme.txt"]["unzip"] = True
items["pemberoak-config.zip"]["name"] = "../pemberoak-config.zip"
json.dump(d, open(sys.argv[2], "w"), indent=2)
PY
status=0
"$tool" check "$base/broken.json" >"$SCRATCH/out" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "check of a broken pack: status $status"
for fault in "description: version 2" "oakworks-1.2.0.jar: checksum: expected 0000000000000000" \
  "lanternlight-0.9.4.jar: reachable: HTTP 404" "readme.txt: archive: zip: not a valid zip file" \
  "../pemberoak-config.zip: paths: "; do
  grep -qF "  $fault" "$SCRATCH/out" || fail "fault not named: $fault in $(cat "$SCRATCH/out")"
done
grep -q '^5 faults:$' "$SCRATCH/out" || fail "fault count: $(cat "$SCRATCH/out")"

# diff: the published description (an address) against a new one (a file) without a mod and with
# a new remove pattern: what players get, with the sizes the server announces, and what goes into
# their backup.
python3 - "$pack/installer.json" "$SCRATCH/next.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["resources"] = [r for r in d["resources"] if r["name"] != "oakworks-1.2.0.jar"]
d["remove"].append("shaderpacks/old-*")
json.dump(d, open(sys.argv[2], "w"), indent=2)
PY
"$tool" diff "$base/installer.json" "$SCRATCH/next.json" >"$SCRATCH/out" 2>"$SCRATCH/err" || fail "diff: status $?: $(cat "$SCRATCH/err")"
grep -qx 'removed: mods/oakworks-1.2.0.jar ([0-9.]* K*i*B)' "$SCRATCH/out" && grep -qxF 'remove: added "shaderpacks/old-*"' "$SCRATCH/out" &&
  grep -qx '  mods/oakworks-1.2.0.jar: removed from the pack' "$SCRATCH/out" || fail "diff printed: $(cat "$SCRATCH/out")"
"$tool" diff "$base/installer.json" "$pack/installer.json" >"$SCRATCH/out" || fail "diff of the same: status $?"
[ "$(cat "$SCRATCH/out")" = "no changes for players" ] || fail "diff of the same description: $(cat "$SCRATCH/out")"

# init and add on a fresh folder: the project file written once, a mod from another server
# recorded without a copy, and the folder alone described; describe over it names the changes.
fresh="$SCRATCH/fresh"
mkdir -p "$fresh/mods"
cp "$pack/forge-installer.jar" "$fresh/"
cp "$pack/mods/oakworks-1.2.0.jar" "$fresh/mods/"
"$tool" init "$fresh" --base-url "$base" >"$SCRATCH/out" || fail "init: status $?"
grep -qx 'forge: forge-installer.jar, which installs 1.20.1-forge-47.2.0' "$SCRATCH/out" || fail "init printed: $(cat "$SCRATCH/out")"
status=0
"$tool" init "$fresh" >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "init over a project file: status $status"
"$tool" add "$fresh" "$base/mods/lanternlight-0.9.4.jar" >"$SCRATCH/out" || fail "add: status $?"
grep -q '^added mods/lanternlight-0.9.4.jar: ' "$SCRATCH/out" || fail "add printed: $(cat "$SCRATCH/out")"
[ ! -e "$fresh/mods/lanternlight-0.9.4.jar" ] || fail "add copied the file into the pack folder"
"$tool" describe "$fresh" -o "$fresh/installer.json" 2>"$SCRATCH/err" || fail "describe after add: $(cat "$SCRATCH/err")"
grep -qF "\"url\": \"$base/mods/lanternlight-0.9.4.jar\"" "$fresh/installer.json" || fail "the added file is not described"
grep -qx '  mods/lanternlight-0.9.4.jar: no credits in .*' "$SCRATCH/err" || fail "no warning of the added mod's credits: $(cat "$SCRATCH/err")"
status=0
"$tool" check --strict "$fresh/installer.json" >"$SCRATCH/out" 2>/dev/null || status=$?
[ "$status" = 1 ] && grep -qx '  lanternlight-0.9.4.jar: no credits: .*' "$SCRATCH/out" || fail "check --strict of a mod without credits: status $status: $(cat "$SCRATCH/out")"
# A mod dropped: its credit then names no file, which describe refuses until it goes too.
rm "$fresh/mods/oakworks-1.2.0.jar"
status=0
"$tool" describe "$fresh" -o "$fresh/installer.json" 2>"$SCRATCH/err" || status=$?
[ "$status" = 1 ] && grep -qF "credits.json (\"credits\" in $fresh/pemberoak-pack.json): mods/oakworks-1.2.0.jar is not a file" "$SCRATCH/err" ||
  fail "describe with a stale credit: status $status: $(cat "$SCRATCH/err")"
echo '{}' >"$fresh/credits.json"
"$tool" describe "$fresh" -o "$fresh/installer.json" 2>"$SCRATCH/err" || fail "describe again: $(cat "$SCRATCH/err")"
grep -qx '  removed: mods/oakworks-1.2.0.jar' "$SCRATCH/err" || fail "describe did not name the change: $(cat "$SCRATCH/err")"
# A local jar added: copied into mods/ with credits from its own metadata; a file put in by hand
# is taken in by init --update, which names it.
python3 - "$SCRATCH/copperbell-1.1.0.jar" "$SCRATCH/bellows.jar" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("META-INF/mods.toml", '[[mods]]\nmodId="copperbell"\nversion="${file.jarVersion}"\n'
               'displayName="Copperbell"\nauthors="Cy"\n')
    z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nImplementation-Version: 1.1.0\r\n\r\n")
with zipfile.ZipFile(sys.argv[2], "w") as z:
    z.writestr("fabric.mod.json", '{"id": "bellows", "name": "Bellows", "version": "3", "authors": ["Di"]}')
PY
"$tool" add "$fresh" "$SCRATCH/copperbell-1.1.0.jar" >"$SCRATCH/out" 2>"$SCRATCH/err" || fail "add of a local jar: status $?: $(cat "$SCRATCH/err")"
grep -q '^added mods/copperbell-1.1.0.jar: .*, credits Copperbell 1.1.0 by Cy$' "$SCRATCH/out" || fail "add of a local jar printed: $(cat "$SCRATCH/out")"
cmp -s "$SCRATCH/copperbell-1.1.0.jar" "$fresh/mods/copperbell-1.1.0.jar" || fail "add did not copy the jar"
cp "$SCRATCH/bellows.jar" "$fresh/mods/"
"$tool" init --update "$fresh" >"$SCRATCH/out" 2>"$SCRATCH/err" || fail "init --update: status $?: $(cat "$SCRATCH/err")"
grep -qx 'added: mods/bellows.jar: Bellows 3 by Di' "$SCRATCH/out" || fail "init --update printed: $(cat "$SCRATCH/out")"
python3 -c 'import json,sys; c=json.load(open(sys.argv[1])); assert c["mods/copperbell-1.1.0.jar"]["version"] == "1.1.0" and c["mods/bellows.jar"]["author"] == "Di", c' \
  "$fresh/credits.json" || fail "the credits file after add and init --update: $(cat "$fresh/credits.json")"
[ -z "$(ls -A "$TMPDIR")" ] || fail "check left files behind: $(ls -A "$TMPDIR")"
[ -z "$(ls -A "$XDG_CACHE_HOME")" ] || fail "check wrote into the cache folder"
echo "ok"
