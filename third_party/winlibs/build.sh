#!/usr/bin/env bash
# Builds the C libraries the application core needs on Windows (zlib, libpng, libsodium) as
# static MinGW-w64 libraries from Debian's own source packages, pinned in ./pins.
#   build.sh WORK PREFIX
# WORK holds the private apt state, the downloads and the unpacked sources; PREFIX receives
# include/, lib/ and lib/pkgconfig/. Nothing but the mirror apt is configured with is asked, and
# only through apt itself; the machine's apt configuration is left as it is. Any failure (a file
# the mirror no longer offers, a checksum that differs, a build error) ends the script non-zero
# with the reason, and PREFIX is then incomplete: the caller keeps no stamp.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: build.sh WORK PREFIX}
prefix=${2:?usage: build.sh WORK PREFIX}
host=x86_64-w64-mingw32
jobs=$(nproc)
fail() { echo "winlibs: $*" >&2; exit 1; }

# The mirror of the release suite from apt's own sources (deb822 .sources files or one-line
# sources.list), as a deb-src line.
mirror_line() {
  local codename uri
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || fail "no release code name in /etc/os-release"
  uri=$(awk -v c="$codename" '
      /^URIs:/ { u = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == c && u != "") { print u; exit } }
      /^$/ { u = "" }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk -v c="$codename" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
        if ($(i + 1) == c) { print $i; exit } }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || fail "no mirror for suite $codename in apt's sources"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $codename main"
}

apt_state=$work/apt
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$work/src"
mirror_line >"$apt_state/sources.list"
apt_opts=(-q -o "Dir::Etc::SourceList=$apt_state/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache" -o Dir::Etc::Preferences=/dev/null
  -o Dir::Etc::PreferencesParts=/dev/null)
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)

echo "winlibs: sources from $(cut -d' ' -f3 "$apt_state/sources.list")"
apt-get "${apt_opts[@]}" update >/dev/null || fail "apt-get update with the private source list failed"

# Downloads one package's pinned files (apt checks them against the signed index), checks each
# against the pins and unpacks the source with Debian's patches applied.
fetch() {
  local pkg=$1 version file sum dir
  version=$(awk -v p="$pkg" '$1 == p { print $2; exit }' "$here/pins")
  (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "$pkg=$version" >/dev/null) ||
    fail "the mirror does not offer $pkg $version (see third_party/winlibs/pins)"
  while read -r _ _ file sum; do
    echo "$sum  $work/src/$file" | sha256sum --check --status ||
      fail "$file does not match its pinned SHA-256 $sum"
  done < <(awk -v p="$pkg" '$1 == p' "$here/pins")
  dir=$work/src/$pkg
  rm -rf "$dir"
  dpkg-source --no-check -x "$work/src/$(awk -v p="$pkg" '$1 == p && $3 ~ /[.]dsc$/ { print $3 }' "$here/pins")" "$dir" >/dev/null ||
    fail "cannot unpack $pkg"
  echo "$dir"
}

export CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"

src=$(fetch zlib)
# Debian's zlib source has no win32/ folder; its configure knows MinGW from the compiler.
(cd "$src" && CHOST=$host ./configure --static --prefix="$prefix" >/dev/null &&
  make -s -j "$jobs" install >/dev/null) || fail "zlib did not build"

src=$(fetch libpng1.6)
(cd "$src" && ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
  CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" >/dev/null &&
  make -s pnglibconf.h >/dev/null && make -s -j "$jobs" libpng16.la >/dev/null &&
  make -s install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS \
    install-pkgconfigDATA install-header-links install-library-links install-libpng-pc >/dev/null) ||
  fail "libpng did not build"

# The minimal libsodium holds every primitive the application uses (X25519, Ed25519,
# SHA-256, XChaCha20-Poly1305, base64/hex, random bytes) and builds in half the time.
src=$(fetch libsodium)
(cd "$src" && ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
  --enable-minimal --disable-dependency-tracking >/dev/null && make -s -j "$jobs" install >/dev/null) ||
  fail "libsodium did not build"
# A static libsodium on Windows must be declared so to its users (no dllimport).
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DSODIUM_STATIC/' "$prefix/lib/pkgconfig/libsodium.pc"
echo "winlibs: built into $prefix"
