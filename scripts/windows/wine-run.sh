#!/bin/sh
# Runs a Windows program under 64-bit Wine in a Wine prefix of the project's
# own, ${XDG_CACHE_HOME:-$HOME/.cache}/quorant/wineprefix (or
# $QUORANT_WINEPREFIX), so that what the installer installs (the product in
# C:\users\<you>\AppData\Roaming\Quorant, the Run value, the shortcuts) stays
# inside that prefix and never lands in ~/.wine.
#
#   wine-run.sh <program.exe> [ARG...]
#   wine-run.sh --stop      ends every Wine process of that prefix
set -eu
WINE=${WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=${QUORANT_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quorant/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No offer to download Mono or Gecko: the installer needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ "${1:-}" = "--stop" ]; then
    exec "$(dirname "$WINE")/wineserver" -k
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Preparing the Wine prefix $WINEPREFIX (once; about half a minute)"
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot --init >/dev/null 2>&1
fi
exec "$WINE" "$@"
