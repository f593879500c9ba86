#!/usr/bin/env bash
# Pictures every state of Orvanta's windows under Xvfb and saves them as PNG files, then starts
# the real program on the same virtual screen and photographs the splash and the main window.
#   scripts/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
out="${2:-$build/screenshots}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target orvanta_screenshots Orvanta
mkdir -p "$out"
unset QT_QPA_PLATFORM

# Every state, grabbed window by window.
xvfb-run -a -s "-screen 0 1024x768x24" "$build/tests/orvanta_screenshots" "$out"

# The real program as a user runs it: splash, main window, then a check of the sample thesis
# against orvanta-searchd on loopback, driven with xdotool, to the completion panel.
cmake --build "$build" --target orvanta-searchd orvanta_template >/dev/null 2>&1 || true
cat > "$out/.desktop-run.sh" <<'INNER'
#!/usr/bin/env bash
set -u
app="$1"; out="$2"; here="$3"
shot() { import -window root -crop 640x480+192+144 "$out/$1.png" || true; }
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
# The web pages, the update check and the search go to this machine only.
export ORVANTA_SITE_URL="http://127.0.0.1:9" ORVANTA_UPDATE_URL="http://127.0.0.1:9/download/UpdateInfo.xml"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
if [ -x "$app/orvanta-searchd" ]; then
  "$app/orvanta-searchd" index "$here/samples/corpus" "$work/corpus.sqlite" >/dev/null
  "$app/orvanta-searchd" serve "$work/corpus.sqlite" --listen "127.0.0.1:$port" --threads 2 >/dev/null 2>&1 &
  export ORVANTA_SEARCH_HOST="http://127.0.0.1:$port" ORVANTA_VERIFY_HOST="http://127.0.0.1:$port"
fi
cp "$here/samples/thesis.docx" "$work/thesis.docx"
"$app/Orvanta" &
pid=$!
sleep 0.8; shot 20_program_splash
sleep 2.5; shot 21_program_main_window
if command -v xdotool >/dev/null 2>&1 && [ -n "${ORVANTA_SEARCH_HOST:-}" ]; then
  click() { xdotool mousemove "$1" "$2" click 1; sleep 0.6; }
  click $((192 + 456)) $((144 + 240))         # start tile
  click $((192 + 586)) $((144 + 132))         # browse
  import -window root "$out/22a_program_file_dialog.png" || true
  xdotool type --delay 20 "$work/thesis.docx"; xdotool key Return; sleep 0.8
  shot 22_program_selection
  click $((192 + 322)) $((144 + 307))         # start
  sleep 1.5; shot 23_program_checking
  for _ in $(seq 1 240); do
    [ -f "$work/thesis_文章相似度检测报告.doc" ] && break
    sleep 1
  done
  sleep 1.5; shot 24_program_completion
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
INNER
chmod +x "$out/.desktop-run.sh"
if command -v import >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1024x768x24" "$out/.desktop-run.sh" "$build/app" "$out" "$here"
fi
rm -f "$out/.desktop-run.sh"
echo "screenshots in $out"
