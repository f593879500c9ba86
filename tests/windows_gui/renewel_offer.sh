#!/usr/bin/env bash
# Renewel.exe beside Orvanta.exe under Wine: it reads the installed version from Orvanta.exe's
# version resource, fetches the description from a loopback host and, offered a newer
# version, shows its new-version dialog (the release page as a link: no browser engine here);
# offered the installed version itself, it shows nothing.
#   renewel_offer.sh WINE_PREFIX APP_DIR FILE_VERSION
set -euo pipefail
source "$(dirname "$0")/wine_session.sh"
app=$2 installed=$3
site=$(mktemp -d)
trap 'end_wine; kill "${server:-0}" 2>/dev/null || true; rm -rf "$site"' EXIT
mkdir -p "$site/download"
# Port 0: the system picks a free one, which the server prints.
python3 -u -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$site" >"$site/port" 2>"$site/server.log" &
server=$!
for _ in $(seq 100); do [ -s "$site/port" ] && break; sleep 0.1; done
port=$(head -n 1 "$site/port")
[ -n "$port" ] || { echo "renewel_offer: the loopback host did not start" >&2; exit 1; }
url=http://127.0.0.1:$port
offer() {
  cat >"$site/download/UpdateInfo.xml" <<XML
<UpdateInfo><Version>$1</Version><PageUrl>$url/news.html</PageUrl><SetupUrl>$url/download/OrvantaSetup.exe</SetupUrl></UpdateInfo>
XML
  : >"$site/server.log"
  "$WINE" "$app/Renewel.exe" >"$WINEPREFIX/renewel.log" 2>&1 &
}
fetched() {
  for _ in $(seq 120); do
    grep -q "GET /download/UpdateInfo.xml" "$site/server.log" && return 0
    sleep 0.5
  done
  return 1
}
export ORVANTA_UPDATE_URL=$url/download/UpdateInfo.xml ORVANTA_UPDATE_FIRST_WAIT_MS=0

# The installed version: nothing to offer (a version not read would count as older).
offer "$installed"
fetched || { echo "renewel_offer: Renewel fetched no description" >&2; cat "$WINEPREFIX/renewel.log" >&2; exit 1; }
if wait_for_window "Tervo更新程序" 5; then
  echo "renewel_offer: the installed version $installed was offered as new" >&2
  exit 1
fi
end_wine

offer 999.0.0.0
if wait_for_window "Tervo更新程序" 90; then
  echo "renewel_offer: the new-version dialog mapped"
  exit 0
fi
echo "renewel_offer: no new-version dialog; Renewel's output:" >&2
cat "$WINEPREFIX/renewel.log" "$site/server.log" >&2 || true
exit 1
