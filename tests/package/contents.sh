#!/usr/bin/env bash
# The package's file list and control fields; its desktop entry and metainfo pass their validators.
set -euo pipefail
out=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
deb=$(ls "$out"/*.deb)
id=net.pemberoak.ModpackInstaller
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pemberoak-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

[ "$(basename "$deb")" = "pemberoak-modpack-installer_${version}_$(dpkg --print-architecture).deb" ] \
  || fail "file name $(basename "$deb")"

# Files (not folders), exactly.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$scratch/files"
{
  echo ./usr/bin/pemberoak-modpack-installer
  echo ./usr/share/applications/$id.desktop
  for size in 16 24 32 48 64 128 256; do echo ./usr/share/icons/hicolor/${size}x${size}/apps/$id.png; done
  echo ./usr/share/icons/hicolor/scalable/apps/$id.svg
  echo ./usr/share/metainfo/$id.metainfo.xml
} | sort >"$scratch/want"
diff -u "$scratch/want" "$scratch/files" || fail "file list differs"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pemberoak-modpack-installer ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = games ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# Depends as dpkg-shlibdeps finds it: the libraries the binary links, with versions.
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libcurl4 libssl3 libzip4; do
  [[ ", $depends," == *", $lib (>= "* ]] || fail "Depends lacks $lib: $depends"
done
# HTTPS needs the system's certificates. Recommended: Qt's Wayland plugin (on a Wayland desktop the
# window opens natively when it is there), Java and xdg-open.
[[ ", $depends," == *", ca-certificates,"* ]] || fail "Depends lacks ca-certificates: $depends"
[ "$(field Recommends)" = "qt6-wayland, default-jre-headless | java-runtime-headless, xdg-utils" ] ||
  fail "Recommends: $(field Recommends)"

# Unpacked: the validators, the icon sizes, and the entry pointing at the binary and the icon.
dpkg -x "$deb" "$scratch/root"
share="$scratch/root/usr/share"
desktop-file-validate "$share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
for size in 16 24 32 48 64 128 256; do
  got=$(identify -format '%wx%h' "$share/icons/hicolor/${size}x${size}/apps/$id.png")
  [ "$got" = "${size}x${size}" ] || fail "${size}x${size} icon is $got"
done
entry() { sed -n "s/^$1=//p" "$share/applications/$id.desktop"; }
[ "$(entry Name)" = "Pemberoak ModPack Installer" ] || fail "Name=$(entry Name)"
[ "$(entry Categories)" = "Game;" ] || fail "Categories=$(entry Categories)"
[ "$(entry Icon)" = "$id" ] || fail "Icon=$(entry Icon)"
exec_bin=$(entry Exec | awk '{print $1}')
[ -x "$scratch/root/usr/bin/$exec_bin" ] || fail "Exec=$(entry Exec) is not the packaged binary"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$share/metainfo/$id.metainfo.xml" \
  || fail "metainfo does not launch $id.desktop"
grep -q "<release version=\"$version\"" "$share/metainfo/$id.metainfo.xml" || fail "metainfo release is not $version"
echo ok
