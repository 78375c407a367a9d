#!/usr/bin/env bash
# Makes the portable build of the installer, for players whose distribution has no package of it:
# pemberoak-modpack-installer-VERSION-ARCH.tar.gz, one folder holding the installer, every shared
# library that it and its Qt platform plugins (X11 and Wayland) need, its desktop entry and icons,
# and `install-desktop-entry`, which adds the entry to the player's menu.
#
#   packaging/portable.sh --binary FILE --version V --qt-plugins DIR --icons DIR --out DIR
#
# DIR of --icons holds the PNG icons by size (SIZExSIZE/ID.png), as the build renders them.
# Prints the archive's path.
#
# The libraries are those the dynamic loader resolves for the binary and the plugins on this
# machine (ldd), copied under their sonames; none is named by hand. Left out are the C library and
# the graphics driver's libraries (system-libraries.sh): every desktop has them, and they must
# match its kernel and its hardware. The binary finds the rest through its RUNPATH ($ORIGIN/lib),
# each library its neighbours through $ORIGIN, each plugin them through $ORIGIN/../../lib, and Qt
# its plugins through qt.conf beside the binary: nothing depends on LD_LIBRARY_PATH or the current
# folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
id=net.pemberoak.ModpackInstaller
program=pemberoak-modpack-installer

binary="" version="" qt_plugins="" icons="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary=${2:?--binary needs a value}; shift 2 ;;
    --version) version=${2:?--version needs a value}; shift 2 ;;
    --qt-plugins) qt_plugins=${2:?--qt-plugins needs a value}; shift 2 ;;
    --icons) icons=${2:?--icons needs a value}; shift 2 ;;
    --out) out=${2:?--out needs a value}; shift 2 ;;
    *) echo "packaging/portable.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for option in binary version qt_plugins icons out; do
  [ -n "${!option}" ] || { echo "packaging/portable.sh: --${option//_/-} is missing" >&2; exit 2; }
done
fail() { echo "packaging/portable.sh: $*" >&2; exit 1; }
for tool in patchelf ldd strip dpkg-query; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done

# The Qt plugins the window needs: the X11 platform, the Wayland platform with its desktop shell
# protocol and its window decorations, which Qt draws only with its EGL buffer integration.
plugins=(
  platforms/libqxcb.so
  platforms/libqwayland-generic.so
  wayland-shell-integration/libxdg-shell.so
  wayland-decoration-client/libbradient.so
  wayland-graphics-integration-client/libqt-plugin-wayland-egl.so
)

source "$here/system-libraries.sh"

# "SONAME PATH" for every library the loader finds for a file, its dependencies' too.
dependencies() {
  local report
  report=$(ldd "$1") || fail "ldd $1 failed: $report"
  if grep -q 'not found' <<<"$report"; then fail "$1 needs libraries this machine lacks: $report"; fi
  awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' <<<"$report"
}

# The other names ldd may give a packaged file by: /lib for /usr/lib, or through a link.
other_names() {
  local path
  for path in "$1" "$(readlink -f "$1")"; do echo "$path" "${path#/usr}" "/usr${path}"; done | tr ' ' '\n'
}

arch=$(uname -m)
name="$program-$version-$arch"
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/pemberoak-portable-XXXXXX")
trap 'rm -rf "$stage"' EXIT
folder="$stage/$name"
mkdir -p "$folder/lib" "$folder/licenses"

# The installer and its plugins, with the places they look for libraries.
install -m 755 "$binary" "$folder/$program"
strip --strip-unneeded "$folder/$program"
patchelf --set-rpath '$ORIGIN/lib' "$folder/$program"
sources=("$binary")
for plugin in "${plugins[@]}"; do
  [ -f "$qt_plugins/$plugin" ] || fail "the Qt plugin $qt_plugins/$plugin is missing (scripts/setup installs it)"
  mkdir -p "$folder/plugins/$(dirname "$plugin")"
  install -m 644 "$qt_plugins/$plugin" "$folder/plugins/$plugin"
  patchelf --set-rpath '$ORIGIN/../../lib' "$folder/plugins/$plugin"
  sources+=("$qt_plugins/$plugin")
done
printf '[Paths]\nPrefix = .\nPlugins = plugins\n' >"$folder/qt.conf"

# Every library they need, under its soname, and the license of the package it came from.
for source in "${sources[@]}"; do dependencies "$source"; done | sort -u |
  while read -r soname path; do
    system_library "$soname" && continue
    [ -e "$folder/lib/$soname" ] && continue
    install -m 644 "$path" "$folder/lib/$soname"
    patchelf --set-rpath '$ORIGIN' "$folder/lib/$soname"
    echo "$path"
  done >"$stage/copied"
for source in "${sources[@]:1}"; do echo "$source"; done >>"$stage/copied"
# The package each of them came from (one look-up for all: each one reads dpkg's whole file list).
declare -A package_of=()
while read -r path; do other_names "$path"; done <"$stage/copied" | sort -u >"$stage/names"
while IFS= read -r line; do
  package_of[${line#*: }]=${line%%:*}
done < <(xargs -d '\n' dpkg-query -S <"$stage/names" 2>/dev/null | grep -v '^diversion ' || true)
declare -A packages=()
while read -r path; do
  package=""
  for alias in $(other_names "$path"); do package=${package:-${package_of[$alias]:-}}; done
  [ -n "$package" ] || fail "no Debian package ships $path: its license cannot be added"
  packages[$package]=1
done <"$stage/copied"
for package in "${!packages[@]}"; do
  copyright="/usr/share/doc/$package/copyright"
  [ -f "$copyright" ] || fail "the package $package has no $copyright"
  install -m 644 "$copyright" "$folder/licenses/$package"
done

# The desktop entry and icons, which install-desktop-entry adds to the player's menu.
install -m 644 "$here/$id.desktop" "$folder/$id.desktop"
install -m 755 "$here/install-desktop-entry" "$folder/install-desktop-entry"
install -D -m 644 "$here/$id.svg" "$folder/icons/hicolor/scalable/apps/$id.svg"
for png in "$icons"/*/"$id.png"; do
  [ -f "$png" ] || fail "no PNG icons in $icons"
  install -D -m 644 "$png" "$folder/icons/hicolor/$(basename "$(dirname "$png")")/apps/$id.png"
done

archive="$out/$name.tar.gz"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner -cf - "$name" | gzip -n >"$archive.tmp"
mv -f "$archive.tmp" "$archive"
echo "$archive"
