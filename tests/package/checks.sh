#!/usr/bin/env bash
# The package and the files it installs pass lintian, desktop-file-validate, appstreamcli,
# systemd-analyze verify and man --warnings (scripts/package --check), and so does the
# autostart entry the desktop program writes for itself.
set -Eeuo pipefail
build=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/veltrin-pkgcheck.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$repo/scripts/package" --build-dir "$build" --out "$work" --check

# The desktop entry and the metadata go into the package only with the desktop program; they are
# checked whether or not this tree builds it.
if ! out=$(desktop-file-validate "$repo/packaging/desktop/net.veltrin.Veltrin.desktop" 2>&1) || [ -n "$out" ]; then
  echo "desktop-file-validate: $out"
  exit 1
fi
appstreamcli validate --no-net --no-color "$build/packaging/generated/net.veltrin.Veltrin.metainfo.xml"

# The autostart entry, as the program writes it for the installed path (hidden and not).
"$build/packaging/veltrin-pkgassets" autostart /opt/veltrin/veltrin "$work/autostart.desktop"
"$build/packaging/veltrin-pkgassets" autostart --hidden /opt/veltrin/veltrin "$work/hidden.desktop"
for f in "$work/autostart.desktop" "$work/hidden.desktop"; do
  out=$(desktop-file-validate "$f" 2>&1) || { echo "$out"; exit 1; }
  [ -z "$out" ] || { echo "desktop-file-validate ${f##*/}: $out"; exit 1; }
done
grep -qx 'Exec=/opt/veltrin/veltrin --tray' "$work/autostart.desktop"
echo "package checks passed"
