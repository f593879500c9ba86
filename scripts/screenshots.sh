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

# The real program as a user starts it: splash first, then the main window.
cat > "$out/.desktop-run.sh" <<'INNER'
#!/usr/bin/env bash
set -u
program="$1"; out="$2"
# The web pages and companions of a screenshot run go nowhere.
export ORVANTA_SITE_URL="http://127.0.0.1:9"
"$program" &
pid=$!
sleep 0.8
import -window root -crop 640x480+192+144 "$out/20_program_splash.png" || true
sleep 2.5
import -window root -crop 640x480+192+144 "$out/21_program_main_window.png" || true
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
INNER
chmod +x "$out/.desktop-run.sh"
if command -v import >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1024x768x24" "$out/.desktop-run.sh" "$build/app/Orvanta" "$out"
fi
rm -f "$out/.desktop-run.sh"
echo "screenshots in $out"
