#!/usr/bin/env bash
# OrvantaSetup.exe as a user meets it, in a fresh Wine prefix: a silent install without
# administrator rights into the per-user folder, and into a folder given with /D=; the
# Start-menu entry starts the installed Orvanta, whose main window maps; "Apps & features"
# lists it; its uninstaller removes it all again.
#   setup_roundtrip.sh WINE_PREFIX OrvantaSetup.exe
set -euo pipefail
rm -rf "$1"
source "$(dirname "$0")/wine_session.sh"
setup=$2
fail() { echo "setup_roundtrip: $*" >&2; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta'
user_dir=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}
programs=$user_dir/AppData/Local/Programs
menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Orvanta.lnk"

# In turn: the default folder, and one with a space and Chinese characters named by /D=.
for target in "" "$WINEPREFIX/drive_c/论文 工具/Orvanta"; do
  if [ -z "$target" ]; then
    dir=$programs/Orvanta
    "$WINE" "$setup" /S || fail "the silent install failed ($?)"
  else
    dir=$target
    # /D= takes the rest of the command line unquoted, spaces and all, as the updater
    # passes it; cmd hands the line over as it stands.
    "$WINE" cmd /c "$(windows_path "$setup") /S /D=$(windows_path "$dir")" ||
      fail "the silent install into $dir failed"
  fi
  echo "setup_roundtrip: installed into $dir"
  for f in Orvanta.exe orvanta-check.exe orvanta.dm Uninstall.exe; do
    [ -f "$dir/$f" ] || fail "$f is not in $dir"
  done
  [ -f "$menu" ] || fail "no Start-menu entry"
  "$WINE" reg query "$key" /v UninstallString 2>/dev/null | grep -q 'Uninstall.exe' ||
    fail "no uninstall entry in $key"
  "$WINE" reg query "$key" /v DisplayVersion 2>/dev/null | grep -Eq '[0-9]+\.[0-9]+' ||
    fail "no DisplayVersion in $key"

  # The Start-menu entry names the installed program (as UTF-16 in the shortcut).
  program=$(windows_path "$dir/Orvanta.exe")
  python3 -c 'import sys; sys.exit(sys.argv[1].encode("utf-16-le") not in open(sys.argv[2], "rb").read())' \
      "$program" "$menu" ||
    fail "the Start-menu entry does not name $program"
  if [ -z "$target" ]; then
    # Opened as the shell opens it. (Wine's start cannot open a shortcut to a path outside
    # its ANSI code page, so the other folder's program is started directly.)
    "$WINE" start /wait /unix "$menu" >/dev/null 2>&1 &
    what="the Start-menu entry"
  else
    "$WINE" "$dir/Orvanta.exe" >/dev/null 2>&1 &
    what="the installed Orvanta.exe"
  fi
  wait_for_window Orvanta 90 || fail "$what did not bring up Orvanta's window"
  echo "setup_roundtrip: $what started Orvanta"
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true

  # The uninstaller copies itself away and returns at once: wait for its work.
  "$WINE" "$dir/Uninstall.exe" /S || fail "the uninstaller failed"
  for _ in $(seq 120); do
    [ ! -e "$dir" ] && [ ! -e "$menu" ] && break
    sleep 0.5
  done
  "$WINESERVER" -w >/dev/null 2>&1 || true
  [ ! -e "$dir" ] || fail "the uninstaller left $dir: $(ls -A "$dir")"
  [ ! -e "$menu" ] || fail "the uninstaller left the Start-menu entry"
  if "$WINE" reg query "$key" >/dev/null 2>&1; then fail "the uninstaller left $key"; fi
  echo "setup_roundtrip: uninstalled"
done
