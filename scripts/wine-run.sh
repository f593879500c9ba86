#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet, in the given prefix (made on first use):
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# The cross build's tests and build steps go through it (CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
WINE=${ORVANTA_WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine || true)
if [ -z "$WINE" ]; then
  echo "wine-run: wine64 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 127
fi
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no window: the programs here are console programs.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(dirname "$(readlink -f "$WINE")")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo false)
mkdir -p "$WINEPREFIX"
# Tests start side by side; one of them makes the prefix, the others wait for it.
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.orvanta-ready" ]; then
  "$WINE" wineboot --init >/dev/null 2>&1 9>&- || true
  "$wineserver" -w || true
  touch "$WINEPREFIX/.orvanta-ready"
fi
# Tests follow one another in the prefix. A wineserver that outlives its last client by a few
# seconds can be going away just as the next test connects ("recvmsg: Connection reset by
# peer"); one that waits a minute serves the whole run. Its helper processes are started here,
# with no test's output to hold open, so a test's pipes close when its program ends.
# The seconds go in the same word (-p60): a separate "60" leaves -p without its number, which
# keeps the server and its helpers running for ever after the tests.
if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
  "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
exec 9>&-
exec "$WINE" "$@"
