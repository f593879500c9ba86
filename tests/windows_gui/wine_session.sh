# Sourced by the Windows window tests: puts the calling script on a virtual X server of its own
# (running it again under xvfb-run), sets up Wine in the prefix $1 and gives helpers.
# Exits 77 (skipped) when Wine, Xvfb or xdotool is missing.
if [ "${ORVANTA_INSIDE_XVFB:-}" != 1 ]; then
  for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 77; }
  done
  export ORVANTA_INSIDE_XVFB=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
WINE=${ORVANTA_WINE:-/usr/lib/wine/wine64}
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine || true)
[ -n "$WINE" ] || { echo "$0: wine64 is not installed" >&2; exit 77; }
WINESERVER=$(dirname "$(readlink -f "$WINE")")/wineserver
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
export WINEPREFIX=$1 WINEDEBUG=-all
# No Mono or Gecko dialogs, no menu entries on the host, no host browser for a page a program
# opens, no crash dialog waiting for a click (a crash ends the program).
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d;winedbg.exe=d"
# Every address a program would reach out to is a port where nobody listens.
nowhere=http://127.0.0.1:9
export ORVANTA_UPDATE_URL=$nowhere/download/UpdateInfo.xml ORVANTA_SITE_URL=$nowhere
export ORVANTA_SEARCH_HOST=$nowhere ORVANTA_VERIFY_HOST=$nowhere
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/.orvanta-ready" ]; then
  "$WINE" wineboot --init >/dev/null 2>&1 || true
  "$WINESERVER" -w || true
  touch "$WINEPREFIX/.orvanta-ready"
fi
# The prefix is the test's own: ending its wineserver ends only what the test started there.
end_wine() { "$WINESERVER" -k >/dev/null 2>&1 || true; "$WINESERVER" -w >/dev/null 2>&1 || true; }
trap end_wine EXIT

# wait_for_window TITLE [SECONDS]: 0 once a visible window titled exactly TITLE is mapped.
wait_for_window() {
  local deadline=$(( $(date +%s) + ${2:-60} ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  return 1
}

# The Windows path of a Unix path in the prefix.
windows_path() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
