#!/usr/bin/env bash
# The search service with its index in PostgreSQL beside the SQLite index file, on the same
# generated corpus and queries: index build time and size, latency per kind of query.
#
#   bench/searchd_postgres.sh [BUILD] [PASSAGES...]
#
# A private cluster is made with initdb in a temporary folder (run as the postgres account
# when this runs as root, since PostgreSQL refuses root), listens on 127.0.0.1 only, and is
# removed afterwards. PASSAGES defaults to 100000.
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000)
bench="$build/bench/searchd_bench"
program="$(cd "$build/app" && pwd)/orvanta-searchd"
[ -x "$bench" ] && [ -x "$program" ] || { echo "searchd_bench not built"; exit 0; }
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$bin" ] && [ -x "$bin/initdb" ] || { echo "no PostgreSQL server installed; skipped"; exit 0; }

work=$(mktemp -d "${TMPDIR:-/tmp}/searchd-pg-bench-XXXXXX")
as=()
if [ "$(id -u)" -eq 0 ]; then
  chown postgres "$work"
  as=(runuser -u postgres --)
fi
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cleanup() {
  "${as[@]}" "$bin/pg_ctl" -D "$work/data" -m fast -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"${as[@]}" "$bin/initdb" -D "$work/data" -U orvanta --auth=trust --locale=C.UTF-8 -E UTF8 \
  >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $work -c shared_buffers=512MB" start >/dev/null
address="postgresql://orvanta@127.0.0.1:$port/postgres"
mkdir -p "$work/bench"
for n in "${sizes[@]}"; do
  echo "=== $n passages: SQLite file and PostgreSQL"
  "$bench" --passages "$n" --keep "$work/bench" \
    --program "sqlite=$program" --program "postgresql=$program@$address"
done
