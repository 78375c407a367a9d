#!/usr/bin/env bash
# A journal in the state folder that the installer cannot trust (of another game folder, its
# checksum wrong) is set aside at start, not carried out: the confirmation screen says so above
# its warning, in English and in German, with the record's new name and that the player can
# install as usual; and so they can: Continue and Install end on "Done". Screenshots of both
# confirmation screens are kept for a person to read (set-aside-en.png, set-aside-de.png).
source "$(dirname "$0")/../tools/xvfb.sh"
binary=$1
source "$TOOLS/pack.sh" "$2"
mkdir -p "$HOME/.minecraft/versions/$FORGE_TARGET"   # Forge present: straight to the items
start_pack_server "$PACK" "$PACK_PORT"
start_xvfb
start_accessibility                              # the screens are read as a screen reader reads them

mc="$HOME/.minecraft"
journal="$STATE_DIR/install-journal"
mkdir -p -m 700 "$HOME/.local/state" "$STATE_DIR"
foreign=$'journal\t2\t/elsewhere\t/elsewhere\t0123456789abcdef\tdeadbeefdeadbeef\n'

# run_in LANG SHOT: the texts are the language's (T_*); T_SET_ASIDE holds %v where the record's
# new name goes, the untrusted line and the warning are known by their beginnings.
run_in() {
  local lang=$1 shot=$2 shown aside
  printf '%s' "$foreign" >"$journal"
  chmod 600 "$journal"
  local earlier=$(ls "$STATE_DIR")
  LANG=$lang start_installer "$binary"
  shown=$(read_window "$APP" "$WAIT_LIMIT" "$T_AS_USUAL") ||
    fail "$lang: the confirmation screen has no notice; stderr: $(cat "$SCRATCH/err")"
  wait_settled "$WINDOW"
  screenshot "$WINDOW" "$shot"

  # The journal was renamed aside, whole; nothing else was added to the state folder.
  [ ! -e "$journal" ] || fail "$lang: the journal is still in the way"
  aside=$(comm -13 <(echo "$earlier") <(ls "$STATE_DIR") | grep -vx lock | grep -v '^run-.*\.log$')
  [[ "$aside" =~ ^install-journal\.set-aside-[0-9]{4}(-[0-9]{2}){5}$ ]] || fail "$lang: the state folder gained: $aside"
  [ "$(cat "$STATE_DIR/$aside"; echo .)" = "$foreign." ] || fail "$lang: the record set aside was changed"

  # Above the warning: what was found, where the record went, and that the player may go on.
  local lines
  mapfile -t lines <<<"$shown"
  # After the first language's installation, which made a backup, its restore is offered above Continue.
  local buttons=5
  [ -z "$T_RESTORE" ] || buttons=6
  [ ${#lines[@]} -eq $buttons ] || fail "$lang: the confirmation screen shows: $shown"
  [ -z "$T_RESTORE" ] || [[ "${lines[4]}" == "push button: $T_RESTORE"* ]] || fail "$lang: no restore: ${lines[4]}"
  [[ "${lines[0]}" == "label: $T_UNTRUSTED"* ]] || fail "$lang: first line: ${lines[0]}"
  [ "${lines[1]}" = "label: ${T_SET_ASIDE/\%v/$STATE_DIR/$aside}" ] || fail "$lang: second line: ${lines[1]}"
  [ "${lines[2]}" = "label: $T_AS_USUAL" ] || fail "$lang: third line: ${lines[2]}"
  [[ "${lines[3]}" == "label: $T_INTRO"* ]] || fail "$lang: the warning: ${lines[3]}"
  [ "${lines[buttons - 1]}" = "push button: $T_CONTINUE" ] || fail "$lang: the last line: ${lines[buttons - 1]}"

  press_and_wait_resize                          # Continue
  read_window "$APP" "$WAIT_LIMIT" "$T_INSTALL" >/dev/null || fail "$lang: no credits screen"
  click_bottom_button "$WINDOW"                  # Install
  read_window "$APP" "$WAIT_LIMIT" "$T_DONE" >/dev/null ||
    fail "$lang: the installation did not finish; stderr: $(cat "$SCRATCH/err")"
  press_until_exit 1 "$shot-done"
  [ "$EXIT_STATUS" = 0 ] || fail "$lang: exit status $EXIT_STATUS; stderr: $(cat "$SCRATCH/err")"
  for jar in oakworks-1.2.0.jar lanternlight-0.9.4.jar pemberoak-trails-2.0.1.jar; do
    cmp -s "$PACK/mods/$jar" "$mc/mods/$jar" || fail "$lang: mods/$jar not placed"
  done
  [ -f "$mc/Flan/README.txt" ] || fail "$lang: the archive was not unpacked"
  [ ! -e "$journal" ] || fail "$lang: the journal of this run was left"
}

T_UNTRUSTED="A record of an earlier installation was found that the installer does not trust ("
T_SET_ASIDE="The record was set aside as %v."
T_AS_USUAL="You can install as usual."
T_INTRO="Continuing will delete parts of your minecraft folder"
T_CONTINUE=Continue T_INSTALL=Install T_DONE=Done T_RESTORE=
run_in C.UTF-8 set-aside-en
T_UNTRUSTED="Es wurde ein Protokoll einer früheren Installation gefunden, dem der Installer nicht vertraut ("
T_SET_ASIDE="Das Protokoll wurde als %v beiseitegelegt."
T_AS_USUAL="Du kannst wie gewohnt installieren."
T_INTRO="Fortsetzen wird teile des Minecraft Ordners löschen"
T_CONTINUE=Fortfahren T_INSTALL=Installieren T_DONE=Fertig T_RESTORE="Installation vom "
run_in de_DE.UTF-8 set-aside-de
[ "$(ls "$STATE_DIR" | grep -c '^install-journal\.set-aside-')" -eq 2 ] || fail "state folder: $(ls "$STATE_DIR")"
echo "ok"
