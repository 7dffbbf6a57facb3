#!/bin/sh
# Runs a Windows program under Wine in the tier's own prefix (VELTRIN_WINEPREFIX).
#   wine.sh boot          create the prefix afresh (once per tier run)
#   wine.sh stop          end the prefix's Wine server
#   wine.sh PROGRAM ARGS  run a program in the prefix
# Exit status 77 (ctest: skipped) with the reason where Wine is not installed.
set -u
wine=$(command -v wine64 || command -v wine || true)
[ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
if [ -z "$wine" ]; then
  echo "SKIPPED: Wine is not installed (scripts/setup installs wine64)"
  exit 77
fi
server=$(command -v wineserver || true)
[ -z "$server" ] && [ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64
export WINEPREFIX="${VELTRIN_WINEPREFIX:?VELTRIN_WINEPREFIX not set}"
# VELTRIN_WINEDEBUG turns on trace channels for a diagnosis (none by default).
export WINEDEBUG="${VELTRIN_WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
case "$1" in
  boot)
    "$server" -k 2>/dev/null
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    start=$(date +%s)
    "$wine" wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
    "$server" -w
    echo "prefix ready in $(($(date +%s) - start)) s: $WINEPREFIX"
    ;;
  stop)
    "$server" -k 2>/dev/null
    exit 0
    ;;
  *)
    exec "$wine" "$@"
    ;;
esac
