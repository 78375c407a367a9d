# A bare Debian 12 (debootstrap --variant=minbase) kept in a cache folder between runs: sourced by
# the portable build's test, or run on its own to make it. It holds what any desktop has (the graphics driver's libraries and
# fonts) and none of the libraries the portable build carries (no Qt, libcurl, libzip, X or
# Wayland client libraries of its own beyond what the graphics driver brings).
#
# bare_debian: sets BARE_ROOT to the system, making it first when the cache has none; exits 77
# (skipped, with a line saying why) when this machine cannot make it: not root, or no way to the
# Debian mirror that apt uses here.

BARE_SUITE=bookworm
# What a player's desktop brings that the portable build leaves to it.
BARE_INCLUDE=libegl1,libglx0,libopengl0,fontconfig-config,fonts-dejavu-core
BARE_CACHE=${PEMBEROAK_TEST_CACHE:-/var/cache/pemberoak-modpack-installer-tests}

# The mirror apt reads Debian 12 from on this machine (none: not a Debian machine).
bare_mirror() {
  apt-get indextargets --format '$(REPO_URI)' "Codename: $BARE_SUITE" 'Origin: Debian' \
    'Identifier: Packages' 2>/dev/null | sort -u | head -n1
}

bare_skip() { echo "skipped: the bare Debian 12 system cannot be made on this machine: $*"; exit 77; }

bare_make() {
  local root=$1 mirror tmp
  mirror=$(bare_mirror)
  [ -n "$mirror" ] || bare_skip "apt here reads no Debian $BARE_SUITE mirror"
  curl -fsS --max-time 30 -o /dev/null "${mirror%/}/dists/$BARE_SUITE/Release" 2>"$BARE_CACHE/mirror.log" ||
    bare_skip "the mirror ${mirror} does not answer: $(cat "$BARE_CACHE/mirror.log")"
  tmp="$root.new"
  rm -rf "$tmp"
  echo "making the bare system in $root (debootstrap --variant=minbase $BARE_SUITE)" >&2
  debootstrap --variant=minbase --include="$BARE_INCLUDE" "$BARE_SUITE" "$tmp" "$mirror" \
    >"$BARE_CACHE/debootstrap.log" 2>&1 ||
    fail "debootstrap failed: $(tail -n 20 "$BARE_CACHE/debootstrap.log")"
  rm -rf "$tmp/var/cache/apt/archives/"*.deb
  echo "$BARE_SUITE $BARE_INCLUDE" >"$tmp/.pemberoak-bare"
  rm -rf "$root"
  mv "$tmp" "$root"
}

bare_debian() {
  [ "$(id -u)" = 0 ] || bare_skip "debootstrap and chroot need root"
  command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/setup installs it)"
  mkdir -p "$BARE_CACHE"
  BARE_ROOT="$BARE_CACHE/debian-12-minbase"
  # One maker at a time; a system made for another recipe is made anew.
  exec 9>"$BARE_CACHE/lock"
  flock 9
  [ "$(cat "$BARE_ROOT/.pemberoak-bare" 2>/dev/null)" = "$BARE_SUITE $BARE_INCLUDE" ] || bare_make "$BARE_ROOT"
  flock -u 9
}

# Run on its own (the fixture that makes the system before the test that uses it): makes or
# finds it. When it cannot be made here it says so and succeeds, and that test skips.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  fail() { echo "FAIL: $*" >&2; exit 1; }
  bare_skip() { echo "not made: $*; the test that runs in it skips"; exit 0; }
  start=$SECONDS
  bare_debian
  echo "ok: $BARE_ROOT ($((SECONDS - start)) s)"
fi
