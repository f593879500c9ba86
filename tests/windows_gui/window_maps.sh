#!/usr/bin/env bash
# Starts a Windows program under Wine on a virtual X server and waits until a window with the
# given title is mapped; then ends it.
#   window_maps.sh WINE_PREFIX TITLE PROGRAM.exe [ARGS...]
set -euo pipefail
source "$(dirname "$0")/wine_session.sh"
title=$2 program=$3
shift 3
log=$WINEPREFIX/window_maps.log
"$WINE" "$program" "$@" >"$log" 2>&1 &
if wait_for_window "$title" "${ORVANTA_MAP_SECONDS:-60}"; then
  echo "window_maps: \"$title\" mapped"
  exit 0
fi
echo "window_maps: no window \"$title\" of $program mapped; the program's output:" >&2
cat "$log" >&2 || true
exit 1
