#!/usr/bin/env bash
# What one client address can take from the others: 600 slow (dripping) connections from
# 127.0.0.2 beside checkers from 127.0.0.1, with the per-client share of the connection cap
# (the default: a quarter of 512) and without it (--max-per-client 100000, as before the
# share existed). Extra arguments go to the tool, e.g. --passages N.
set -euo pipefail
build=${1:-build}
shift || true
tool="$build/bench-tools/searchd_front_bench"
program="$build/app/orvanta-searchd"
[ -x "$tool" ] && [ -x "$program" ] || { echo "searchd_front_bench not built"; exit 0; }
program=$(cd "$(dirname "$program")" && pwd)/orvanta-searchd
# The loopback network holds all of 127.0.0.0/8 on Linux; elsewhere there is nothing to show.
python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.2", 0))' 2>/dev/null ||
  { echo "no second loopback address; skipped"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/no-share" <<WRAP
#!/bin/sh
if [ "\$1" = serve ]; then exec "$program" "\$@" --max-per-client 100000; fi
exec "$program" "\$@"
WRAP
chmod +x "$tmp/no-share"
"$tool" --program "no share=$tmp/no-share" --program "share of the cap=$program" \
  --idle 0 --drip 600 --attack-from 127.0.0.2 --clients 8 --seconds 10 --passages 20000 "$@"
