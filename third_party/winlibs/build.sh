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
log=$work/build.log
# The reason, with the end of the build log when a build step failed.
fail() {
  [ -s "$log" ] && tail -n 40 "$log" >&2
  echo "winlibs: $*" >&2
  exit 1
}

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
: >"$log"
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

export CC=$host-gcc-posix AR=$host-ar
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"

# Compiles C files (relative to DIR) in parallel into the static library PREFIX/lib/libNAME.a.
# The libraries' own configure scripts are not run: on a busy two-core machine they cost
# minutes, for settings that are fixed for this one target anyway.
#   archive NAME DIR FLAGS FILE...
archive() {
  local name=$1 dir=$2 flags=$3 objs=$work/obj-$1
  shift 3
  rm -rf "$objs" && mkdir -p "$objs"
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c 'exec "$0" -O2 $1 -c "$2/{}" -o "$3/$(echo {} | tr / _).o"' \
    "$CC" "$flags" "$dir" "$objs" >>"$log" 2>&1 || fail "$name did not build"
  rm -f "$prefix/lib/lib$name.a"
  $AR rcs "$prefix/lib/lib$name.a" "$objs"/*.o
  rm -rf "$objs"
}

src=$(fetch zlib)
cp "$src/zconf.h.in" "$src/zconf.h"
archive z "$src" "-I$src" adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c \
  inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c
install -m 644 "$src/zlib.h" "$src/zconf.h" "$prefix/include/"

# libpng with its default configuration (the prebuilt pnglibconf.h) and its SSE2 filters.
src=$(fetch libpng1.6)
cp "$src/scripts/pnglibconf.h.prebuilt" "$src/pnglibconf.h"
archive png16 "$src" "-I$src -I$prefix/include" png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c \
  pngrtran.c pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c intel/intel_init.c \
  intel/filter_sse2_intrinsics.c
ln -sf libpng16.a "$prefix/lib/libpng.a"
install -m 644 "$src/png.h" "$src/pngconf.h" "$src/pnglibconf.h" "$prefix/include/"

# libsodium: Debian's source is the upstream tree without a generated configure, and autotools
# would cost more than the library itself; its C files are compiled directly instead, in the
# minimal selection (it holds every primitive the application uses: X25519, Ed25519, SHA-256,
# XChaCha20-Poly1305, base64/hex, random bytes) and without the optional x86 assembly and
# instruction-set variants, whose files then compile to nothing and the portable code serves.
src=$(fetch libsodium)
lib=$src/src/libsodium
version=$(sed -n 's/^AC_INIT(\[libsodium\],\[\([0-9.]*\)\].*/\1/p' "$src/configure.ac")
major=$(sed -n 's/^SODIUM_LIBRARY_VERSION_MAJOR=\([0-9]*\)/\1/p' "$src/configure.ac")
minor=$(sed -n 's/^SODIUM_LIBRARY_VERSION_MINOR=\([0-9]*\)/\1/p' "$src/configure.ac")
[ -n "$version" ] && [ -n "$major" ] && [ -n "$minor" ] || fail "libsodium: no version in configure.ac"
sed -e "s/@VERSION@/$version/" -e "s/@SODIUM_LIBRARY_VERSION_MAJOR@/$major/" \
  -e "s/@SODIUM_LIBRARY_VERSION_MINOR@/$minor/" -e "s/@SODIUM_LIBRARY_MINIMAL_DEF@/#define SODIUM_LIBRARY_MINIMAL 1/" \
  "$lib/include/sodium/version.h.in" >"$lib/include/sodium/version.h"
(cd "$lib" && find . -name '*.c' | sed 's|^./||' | sort) >"$work/sodium-all"
sed -n '/^if !MINIMAL/,/^endif/p' "$lib/Makefile.am" | grep -o '[A-Za-z0-9_/.]*[.]c' | sort >"$work/sodium-full-only"
# Every C file but those of the full library; the instruction-set and assembly variants need
# their own flags and defines, and compile to nothing without them.
mapfile -t sodium_files < <(comm -23 "$work/sodium-all" "$work/sodium-full-only")
archive sodium "$lib" "-std=gnu99 -DSODIUM_STATIC -DNATIVE_LITTLE_ENDIAN=1 -DHAVE_TI_MODE=1 -I$lib/include/sodium \
-I$lib/include" "${sodium_files[@]}"
(cd "$lib/include" && find sodium.h sodium -name '*.h' ! -path 'sodium/private/*' -exec install -D -m 644 {} "$prefix/include/{}" \;)
# Static on Windows: its users must not declare the functions as imported from a DLL.
cat >"$prefix/lib/pkgconfig/libsodium.pc" <<PC
prefix=$prefix
Name: libsodium
Description: libsodium $version (static, minimal, for Windows)
Version: $version
Cflags: -I\${prefix}/include -DSODIUM_STATIC
Libs: -L\${prefix}/lib -lsodium -ladvapi32
PC
echo "winlibs: built into $prefix"
