#!/usr/bin/env bash
# The update hand-over under Wine, from a loopback update host: Orvanta installed by
# OrvantaSetup.exe starts its Renewel, which offers the newer release; accepted, the signed
# installer is fetched and checked, Orvanta ended, the installer run silently and Orvanta
# started again. Then an older release is offered: accepted, it is refused, nothing is
# fetched, and the installation stays as it is. Last a newer release whose installer was
# changed after signing: fetched with its signature and refused, Orvanta never ended, nothing
# started, the installation unchanged, the reason shown and logged.
#   update_hand_over.sh WINE_PREFIX SETUP_STAGE TEST_KEY_RENEWEL.exe SECRET_KEY SOURCE_DIR VERSION
set -euo pipefail
rm -rf "$1"
source "$(dirname "$0")/wine_session.sh"
stage=$2 renewel=$3 key=$4 src=$5 installed=$6
fail() {
  echo "update_hand_over: $*" >&2
  cat "$work/server.log" >&2 2>/dev/null || true
  exit 1
}
work=$(mktemp -d)
trap 'end_wine; kill "${server:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

# Installers of three versions, each carrying the Renewel that trusts the test key.
mkdir -p "$work/app" "$work/site/download"
cp "$stage"/* "$work/app/"
cp "$renewel" "$work/app/Renewel.exe"
make_setup() {
  # zlib: four installers in seconds rather than minutes; what they install is the same.
  makensis -V1 -INPUTCHARSET UTF8 "-XSetCompressor /FINAL zlib" -DAPP_DIR="$work/app" \
    -DFILE_VERSION="$1" -DOUT_FILE="$2" \
    "$src/renewel/installer/OrvantaSetup.nsi" >/dev/null || fail "makensis failed for $1"
}
newer=$(echo "$installed" | awk -F. '{ $NF = $NF + 1; print }' OFS=.)
older=0.0.0.1
make_setup "$installed" "$work/installed.exe"
publish() {  # VERSION: the installer of VERSION, signed, and a description offering it
  make_setup "$1" "$work/site/download/OrvantaSetup.exe"
  bash "$src/scripts/sign-release.sh" --version "$1" --name OrvantaSetup.exe \
    "$work/site/download/OrvantaSetup.exe" "$key" >/dev/null || fail "signing $1 failed"
  cat >"$work/site/download/UpdateInfo.xml" <<XML
<UpdateInfo><Version>$1</Version><PageUrl>$url/news.html</PageUrl><SetupUrl>$url/download/OrvantaSetup.exe</SetupUrl></UpdateInfo>
XML
  : >"$work/server.log"
}

python3 -u -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$work/site" >"$work/port" 2>>"$work/server.log" &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
url=http://127.0.0.1:$(head -n 1 "$work/port")
export ORVANTA_UPDATE_URL=$url/download/UpdateInfo.xml ORVANTA_UPDATE_FIRST_WAIT_MS=0
export ORVANTA_UPDATE_RETRY_WAIT_MS=1000 ORVANTA_UPDATE_RECHECK_WAIT_MS=0

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta'
installed_version() {
  "$WINE" reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' |
    awk '/DisplayVersion/ { print $NF }'
}
offer_window=Tervo更新程序
accept_offer() {
  wait_for_window "$offer_window" 90 || fail "no offer of $1 came"
  local wid
  wid=$(xdotool search --onlyvisible --name "^${offer_window}\$" | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  # "下载更新" is the right-hand button at the foot of the dialog.
  xdotool mousemove --window "$wid" $((WIDTH - 61)) $((HEIGHT - 26)) click 1
}

"$WINE" "$work/installed.exe" /S || fail "the first install failed"
dir=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Programs/Orvanta
[ "$(installed_version)" = "$installed" ] || fail "installed $(installed_version), not $installed"

# A newer release: installed, and Orvanta running again.
publish "$newer"
"$WINE" "$dir/Orvanta.exe" --nosplash >/dev/null 2>&1 &
wait_for_window Orvanta 90 || fail "the installed Orvanta did not start"
accept_offer "$newer"
for _ in $(seq 240); do
  [ "$(installed_version)" = "$newer" ] && break
  sleep 0.5
done
[ "$(installed_version)" = "$newer" ] || fail "the update to $newer was not installed"
grep -q "GET /download/OrvantaSetup.exe.minisig" "$work/server.log" || fail "no signature was fetched"
wait_for_window Orvanta 90 || fail "Orvanta did not come back after the update"
echo "update_hand_over: $installed updated to $newer, Orvanta running again"

# An older release, signed as well: refused before anything is fetched. (The programs of
# every test installer carry the same FileVersion, so Orvanta and its Renewel start afresh
# to read the new description.)
end_wine
publish "$older"
"$WINE" "$dir/Orvanta.exe" --nosplash >/dev/null 2>&1 &
wait_for_window Orvanta 90 || fail "the updated Orvanta did not start"
accept_offer "$older"
sleep 5
[ "$(installed_version)" = "$newer" ] || fail "the rollback to $older was installed"
if grep -q "GET /download/OrvantaSetup.exe" "$work/server.log"; then
  fail "the rollback's installer was fetched"
fi
wait_for_window Orvanta 5 || fail "Orvanta is not running after the refused rollback"
echo "update_hand_over: the rollback to $older was refused"

# A newer release whose installer lost its signature's bytes: one byte changed after signing.
# Orvanta's own Renewel gives way to one whose log this test reads.
end_wine
newest=$(echo "$newer" | awk -F. '{ $NF = $NF + 1; print }' OFS=.)
publish "$newest"
python3 -c '
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(-2, 2); b = f.read(1); f.seek(-2, 2); f.write(bytes([b[0] ^ 1]))' \
  "$work/site/download/OrvantaSetup.exe"
before=$(cd "$dir" && find . -type f -exec sha256sum {} + | sort)
"$WINE" "$dir/Orvanta.exe" --nosplash >/dev/null 2>&1 &
wait_for_window Orvanta 90 || fail "Orvanta did not start for the changed installer"
orvanta_window=$(xdotool search --onlyvisible --name '^Orvanta$' | head -n 1)
wait_for_window "$offer_window" 90 || fail "Orvanta's Renewel offered nothing"
"$WINE" taskkill /f /im Renewel.exe >/dev/null 2>&1 || true
for _ in $(seq 40); do xdotool search --onlyvisible --name "^${offer_window}\$" >/dev/null 2>&1 || break; sleep 0.25; done
: >"$work/server.log"
"$WINE" "$dir/Renewel.exe" >"$work/renewel.log" 2>&1 &
accept_offer "$newest"
for _ in $(seq 120); do
  grep -q "refused and deleted" "$work/renewel.log" && break
  sleep 0.5
done
grep -q "the downloaded installer was refused and deleted: the installer does not match its signature" \
  "$work/renewel.log" || { cat "$work/renewel.log" >&2; fail "the changed installer was not refused for its signature"; }
grep -q "GET /download/OrvantaSetup.exe.minisig" "$work/server.log" || fail "no signature was fetched"
wait_for_window Renewel 30 || fail "no window says why the update was refused"
[ "$(xdotool search --onlyvisible --name '^Orvanta$' | head -n 1)" = "$orvanta_window" ] ||
  fail "Orvanta was ended for the changed installer"
[ "$(installed_version)" = "$newer" ] || fail "the changed installer was run"
[ "$(cd "$dir" && find . -type f -exec sha256sum {} + | sort)" = "$before" ] ||
  fail "the installation changed"
cache=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Orvanta/Cache
if [ -n "$(ls -A "$cache" 2>/dev/null)" ]; then
  fail "the changed installer was left behind: $(ls -A "$cache")"
fi
echo "update_hand_over: the installer changed after signing was refused"
