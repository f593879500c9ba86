#!/usr/bin/env bash
# Pictures the real Windows programs under Wine as the screen shows them: Orvanta.exe's main
# window, and Renewel.exe's new-version dialog for a newer release offered by a loopback host.
#   program_screenshots.sh WINE_PREFIX APP_DIR OUTPUT_DIR
set -euo pipefail
source "$(dirname "$0")/wine_session.sh"
app=$2 out=$3
site=$(mktemp -d)
trap 'end_wine; kill "${server:-0}" 2>/dev/null || true; rm -rf "$site"' EXIT
# shoot TITLE NAME: the mapped window titled TITLE, cut from the screen.
shoot() {
  wait_for_window "$1" 90 || { echo "program_screenshots: no window \"$1\"" >&2; return 1; }
  sleep 1.5  # painted, not just mapped
  local wid
  wid=$(xdotool search --onlyvisible --name "^$1\$" | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$2.png"
  echo "$out/$2.png"
}

"$WINE" "$app/Orvanta.exe" --nosplash >/dev/null 2>&1 &
shoot Orvanta w20_program_main_window
end_wine

mkdir -p "$site/download"
python3 -u -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$site" >"$site/port" 2>/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$site/port" ] && break; sleep 0.1; done
url=http://127.0.0.1:$(head -n 1 "$site/port")
cat >"$site/download/UpdateInfo.xml" <<XML
<UpdateInfo><Version>999.0.0.0</Version><PageUrl>$url/news.html</PageUrl><SetupUrl>$url/download/OrvantaSetup.exe</SetupUrl></UpdateInfo>
XML
export ORVANTA_UPDATE_URL=$url/download/UpdateInfo.xml ORVANTA_UPDATE_FIRST_WAIT_MS=0
"$WINE" "$app/Renewel.exe" >/dev/null 2>&1 &
shoot "Tervo更新程序" w21_renewel_offer
