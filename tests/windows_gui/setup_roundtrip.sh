#!/usr/bin/env bash
# OrvantaSetup.exe as a user meets it, in a fresh Wine prefix: a silent install without
# administrator rights into the per-user folder, and into a folder given with /D=; the
# Start-menu entry starts the installed Orvanta, whose main window maps, and a check of the
# sample thesis through its windows (clicked as a user clicks, the file named in Wine's own
# file dialog) against the installed orvanta-searchd.exe writes the report; "Apps & features"
# lists it; its uninstaller removes it all again.
#   setup_roundtrip.sh WINE_PREFIX OrvantaSetup.exe SAMPLES_DIR
set -euo pipefail
rm -rf "$1"
source "$(dirname "$0")/wine_session.sh"
setup=$2 samples=$3
fail() { echo "setup_roundtrip: $*" >&2; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta'
user_dir=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}
programs=$user_dir/AppData/Local/Programs
menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Orvanta.lnk"

# The installed orvanta-searchd.exe over the sample corpus, as a college would run it; the
# Orvanta started from the Start menu asks it (loopback counts as the user's own service).
start_service() {
  local work=$WINEPREFIX/drive_c/service
  mkdir -p "$work"
  "$WINE" "$1/orvanta-searchd.exe" index "$(windows_path "$samples/corpus")" 'C:\service\corpus.sqlite' \
    >"$work/index.log" 2>&1 || fail "orvanta-searchd.exe index failed: $(cat "$work/index.log")"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$WINE" "$1/orvanta-searchd.exe" serve 'C:\service\corpus.sqlite' --listen "127.0.0.1:$port" \
    --threads 2 >"$work/serve.log" 2>&1 &
  for _ in $(seq 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.2
  done
  export ORVANTA_SEARCH_HOST=http://127.0.0.1:$port ORVANTA_VERIFY_HOST=http://127.0.0.1:$port
}
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
screen() { import -window root rgb:- 2>/dev/null | md5sum; }
# press X Y TEST...: a click at the main window's point (X, Y), again until the command TEST
# holds (a loaded machine can lose a click while a window is still coming up); the pointer
# rests there first, as a hand does, so that Wine sees it enter and the hover look settles.
press() {
  local x=$1 y=$2
  shift 2
  xdotool mousemove $((wx + x)) $((wy + y))
  sleep 0.5
  for _ in 1 2 3; do
    xdotool click 1
    for _ in $(seq 40); do
      sleep 0.25
      "$@" && return 0
    done
  done
  import -window root "$WINEPREFIX/check.png" 2>/dev/null || true
  fail "a click at ($x, $y) did not do its work (the screen is in $WINEPREFIX/check.png)"
}
more_windows() { [ "$(visible_windows)" -gt "$1" ]; }
screen_changed() { [ "$(screen)" != "$1" ]; }
# The sample thesis checked from the main window: the start tile, the browse button, the file
# named in the file dialog, the start button; then the report next to the document.
check_sample() {
  local folder=$WINEPREFIX/drive_c/thesis
  mkdir -p "$folder"
  cp "$samples/thesis.docx" "$folder/thesis.docx"
  local report="$folder/thesis_文章相似度检测报告.doc"
  # The splash (two seconds, a window of the same name) goes first.
  for _ in $(seq 60); do
    [ "$(xdotool search --onlyvisible --name '^Orvanta$' | wc -l)" = 1 ] && break
    sleep 0.5
  done
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name '^Orvanta$' | head -n 1)")"
  wx=$X wy=$Y
  # The start tile: the selection dialog over the main window.
  xdotool mousemove $((wx + 456)) $((wy + 240))
  sleep 0.5
  press 456 240 screen_changed "$(screen)"
  sleep 1
  # Browse: Wine's file dialog, the file name box holding the keyboard focus.
  local before
  before=$(visible_windows)
  press 586 132 more_windows "$before"
  sleep 1.5
  xdotool type --delay 20 'C:\thesis\thesis.docx'
  xdotool key Return
  for _ in $(seq 60); do
    [ "$(visible_windows)" -le "$before" ] && break
    sleep 0.5
  done
  sleep 1
  xdotool mousemove $((wx + 322)) $((wy + 307))
  sleep 0.5
  press 322 307 screen_changed "$(screen)"  # start: the checking dialog
  for _ in $(seq 240); do
    [ -f "$report" ] && break
    sleep 0.5
  done
  if [ ! -f "$report" ]; then
    import -window root "$WINEPREFIX/check.png" 2>/dev/null || true
    fail "the check wrote no report (the screen is in $WINEPREFIX/check.png)"
  fi
  # A Word package whose copied paragraphs are red; the test program of the dialogs reads
  # which ones.
  python3 - "$report" <<'PY' || fail "the report is not a Word document with red paragraphs"
import re, sys, zipfile
xml = zipfile.ZipFile(sys.argv[1]).read("word/document.xml").decode()
paragraphs = re.findall(r"<w:p[ >].*?</w:p>", xml, re.S)
red = [p for p in paragraphs if 'w:color w:val="FF0000"' in p and "<w:t" in p]
sys.exit(0 if len(red) >= 3 and len(red) < len(paragraphs) else 1)
PY
  echo "setup_roundtrip: the check of the sample through the windows wrote $(basename "$report")"
}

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
    start_service "$dir"
    "$WINE" start /wait /unix "$menu" >/dev/null 2>&1 &
    what="the Start-menu entry"
  else
    "$WINE" "$dir/Orvanta.exe" >/dev/null 2>&1 &
    what="the installed Orvanta.exe"
  fi
  wait_for_window Orvanta 90 || fail "$what did not bring up Orvanta's window"
  echo "setup_roundtrip: $what started Orvanta"
  [ -z "$target" ] && check_sample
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
