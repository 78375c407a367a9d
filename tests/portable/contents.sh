#!/usr/bin/env bash
# The portable build's archive: one folder; the installer is the ELF program itself (no wrapper
# script), and it, its libraries and its Qt plugins find every library they need inside the
# folder through $ORIGIN, except the C library's and the graphics driver's; the licenses of what
# it carries; and install-desktop-entry writes a valid menu entry for the folder wherever it is.
source "$(dirname "$0")/../tools/scratch.sh"
source "$TOOLS/../../packaging/system-libraries.sh"
out=$1 version=$2
id=net.pemberoak.ModpackInstaller
name="pemberoak-modpack-installer-$version-x86_64"
archive="$out/$name.tar.gz"
[ -f "$archive" ] || fail "no $archive: $(ls "$out")"

# One folder, holding everything.
tar -tzf "$archive" | grep -v "^$name/" && fail "entries outside $name/"
# A folder whose path a desktop entry must quote.
root="$SCRATCH/a \"quoted\" \$HOME \\ 100% |&"
mkdir -p "$root"
tar -C "$root" -xzf "$archive"
folder="$root/$name"
for file in pemberoak-modpack-installer install-desktop-entry; do
  [ -x "$folder/$file" ] || fail "$file is not executable"
done
[ "$(head -c 4 "$folder/pemberoak-modpack-installer" | od -An -c | tr -d ' ')" = '177ELF' ] ||
  fail "the installer is not the program itself"
grep -rlI LD_LIBRARY_PATH "$folder" && fail "a script or text of the folder sets LD_LIBRARY_PATH"
for file in qt.conf "$id.desktop" "icons/hicolor/scalable/apps/$id.svg" "icons/hicolor/48x48/apps/$id.png"; do
  [ -f "$folder/$file" ] || fail "$file is missing"
done

# What it carries: Qt with both platform plugins, the network and archive libraries; none of the
# system's.
for lib in libQt6Core.so.6 libQt6Gui.so.6 libQt6Widgets.so.6 libQt6XcbQpa.so.6 libQt6WaylandClient.so.6 \
  libcurl.so.4 libssl.so.3 libcrypto.so.3 libzip.so.4 libxcb.so.1 libwayland-client.so.0 libstdc++.so.6; do
  [ -f "$folder/lib/$lib" ] || fail "lib/$lib is missing"
done
for lib in "$folder"/lib/*; do
  ! system_library "$(basename "$lib")" || fail "it carries the system's $(basename "$lib")"
done
plugins=(platforms/libqxcb.so platforms/libqwayland-generic.so wayland-shell-integration/libxdg-shell.so)
for plugin in "${plugins[@]}"; do [ -f "$folder/plugins/$plugin" ] || fail "plugins/$plugin is missing"; done

# Where each file looks, and where the loader finds each library it needs (on this machine, which
# has all of them in its own folders too: the folder's must win).
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
check_file() {
  local file=$1 want=$2 short=${1#"$folder"/} report line soname path
  [ "$(runpath "$file")" = "$want" ] || fail "$short: RUNPATH '$(runpath "$file")', not '$want'"
  report=$(ldd "$file") || fail "ldd $short: $report"
  while read -r line; do
    [[ "$line" == *" => "* ]] || continue
    soname=${line%% => *} path=${line#* => }
    path=${path% (0x*}
    system_library "$soname" && continue
    [ "$path" = "${file%/*}${want#\$ORIGIN}/$soname" ] || fail "$short finds $soname at $path"
  done <<<"$report"
}
check_file "$folder/pemberoak-modpack-installer" '$ORIGIN/lib'
for plugin in "$folder"/plugins/*/*.so; do check_file "$plugin" '$ORIGIN/../../lib'; done
for lib in "$folder"/lib/*; do check_file "$lib" '$ORIGIN'; done

# A license for what it carries, by the package it came from.
for package in libqt6core6 libqt6gui6 libqt6waylandclient6 libcurl4 libssl3 libzip4; do
  [ -s "$folder/licenses/$package" ] || fail "licenses/$package is missing"
done

# install-desktop-entry: the entry names this folder's installer, quoted as the desktop entry
# specification asks, passes the validator, and the icons go to the icon theme.
data="$SCRATCH/data"
XDG_DATA_HOME="$data" "$folder/install-desktop-entry" >"$SCRATCH/out" || fail "install-desktop-entry failed"
entry="$data/applications/$id.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
want='Exec="'"$SCRATCH"'/a \\"quoted\\" \\$HOME \\\\ 100%% |&/'"$name"'/pemberoak-modpack-installer"'
[ "$(grep '^Exec=' "$entry")" = "$want" ] || fail "$(grep '^Exec=' "$entry"), not $want"
cmp -s "$folder/icons/hicolor/48x48/apps/$id.png" "$data/icons/hicolor/48x48/apps/$id.png" ||
  fail "the icon was not installed"
cmp -s <(grep -v '^Exec=' "$folder/$id.desktop") <(grep -v '^Exec=' "$entry") || fail "the entry's other lines changed"
# The oldest C library it runs with: the newest symbol version any of its files asks for.
glibc=$(for file in "$folder/pemberoak-modpack-installer" "$folder"/lib/* "$folder"/plugins/*/*.so; do
  objdump -T "$file" | grep -o 'GLIBC_[0-9.]*'
done | sort -uV | tail -n1)
echo "ok: $(ls "$folder/lib" | wc -l) libraries, $(du -k "$archive" | cut -f1) KiB, needs ${glibc/_/ } or newer"
