#!/usr/bin/env bash
# The search service with its index in PostgreSQL (one database, and three shards) beside the
# SQLite index file, on the same generated corpus and queries: index build time and size,
# latency per kind of query, and whether every answer equals the SQLite file's.
#
#   bench/searchd_postgres.sh [BUILD] [PASSAGES...]
#
# Private clusters are made with initdb in a temporary folder (run as the postgres account
# when this runs as root, since PostgreSQL refuses root), listen on 127.0.0.1 only, and are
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
clusters=()
cleanup() {
  for c in "${clusters[@]}"; do
    "${as[@]}" "$bin/pg_ctl" -D "$work/$c" -m fast -w stop >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
# Starts cluster $1 and prints its address.
start_cluster() {
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "${as[@]}" "$bin/initdb" -D "$work/$1" -U orvanta --auth=trust --locale=C.UTF-8 -E UTF8 \
    >/dev/null
  "${as[@]}" "$bin/pg_ctl" -D "$work/$1" -l "$work/$1.log" -w \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $work -c shared_buffers=256MB" start >/dev/null
  echo "postgresql://orvanta@127.0.0.1:$port/postgres"
}
clusters+=(one); address=$(start_cluster one)
shards=""
for s in shard1 shard2 shard3; do
  clusters+=("$s")
  shards="$shards${shards:+,}$(start_cluster "$s")"
done
mkdir -p "$work/bench"
for n in "${sizes[@]}"; do
  echo "=== $n passages: SQLite file, one PostgreSQL database, three PostgreSQL shards"
  "$bench" --passages "$n" --keep "$work/bench" \
    --program "sqlite=$program" --program "postgresql=$program@$address" \
    --program "3 shards=$program@$shards"
done
