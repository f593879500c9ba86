#!/usr/bin/env bash
# Pictures Orvanta's windows under Wine from the Windows build: a check of the sample thesis
# through the windows (main window, selection, checking, code dialog, completion), then the
# real Orvanta.exe and Renewel.exe as the screen shows them.
#   scripts/screenshots-windows.sh [WINDOWS_BUILD_DIR] [OUTPUT_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build-windows}" && pwd)"
mkdir -p "${2:-$build/screenshots}"
out="$(cd "${2:-$build/screenshots}" && pwd)"
cmake --build "$build" --target windows_check_through_windows Orvanta Renewel orvanta-searchd
prefix="$build/wine-prefix-screenshots"
export ORVANTA_SCREENSHOTS="Z:${out//\//\\}"
bash "$here/tests/windows_gui/check_through_windows.sh" "$prefix" \
  "$build/tests/windows_gui/check-app/windows_check_through_windows.exe" \
  "$build/app/orvanta-searchd.exe" "$here/samples"
unset ORVANTA_SCREENSHOTS
bash "$here/tests/windows_gui/program_screenshots.sh" "$prefix" "$build/app" "$out"
echo "Windows screenshots in $out"
