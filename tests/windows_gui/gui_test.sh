#!/usr/bin/env bash
# Runs a Windows test program of the windows under Wine on a virtual X server of its own and
# passes on its exit status.
#   gui_test.sh WINE_PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail
source "$(dirname "$0")/wine_session.sh"
program=$2
shift 2
"$WINE" "$program" "$@"
