#!/usr/bin/env bash
# A whole check of the manual against a replay of its own queries to the same service, for
# --corpus and for --search-host with --pause 0; the service's system calls per query.
# BASE_BUILD=DIR adds that build's orvanta-check to every round (the figures before a change).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/bench-tools/check_replay_tool" ] || { echo "check_replay_tool not built"; exit 0; }
exec /usr/bin/python3 "$here/check_replay.py" "$build" "${2:-${CHECK_REPLAY_ROUNDS:-5}}"
