#!/usr/bin/env bash
# The search service of this build side by side with an earlier one, on the same generated
# corpus and the same queries: index build time and size, memory, latency per kind of query,
# and whether the longest highlight stayed the same; and the time and peak memory to index
# Markdown with up to 16,000,000 '['.
#
#   bench/searchd_compare.sh [BUILD] [PASSAGES...]
#
# The earlier version (SEARCHD_BASELINE, a git revision; by default the last one before the
# gram index) is exported from git history into a temporary folder and only its
# orvanta-searchd is built there; nothing of it enters the tree. PASSAGES defaults to 100000;
# pass "100000 1000000" for both scales (the larger takes some minutes).
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000)
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
baseline=${SEARCHD_BASELINE:-39296513eb54acb2e17f4417eb5ff3d368c174b6}
bench="$build/bench/searchd_bench"
current="$build/app/orvanta-searchd"
[ -x "$bench" ] && [ -x "$current" ] || { echo "searchd_bench not built"; exit 0; }
if ! git -C "$repo" cat-file -e "$baseline^{commit}" 2>/dev/null; then
  echo "baseline $baseline is not in this clone's history; skipped"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/searchd-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
git -C "$repo" archive "$baseline" | tar -x -C "$work/src"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$work/src" -B "$work/build" "${generator[@]}" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_BUILD_GUI=OFF -DORVANTA_BUILD_TESTS=OFF \
  -DORVANTA_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 ||
  { echo "baseline does not configure:"; tail -20 "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target orvanta-searchd -j "${JOBS:-8}" >"$work/build.log" 2>&1 ||
  { echo "baseline does not build:"; tail -20 "$work/build.log"; exit 1; }

echo "=== Markdown indexing: baseline ${baseline:0:10} against this build"
"$bench" --markdown --keep "$work/data" \
  --program "baseline=$work/build/app/orvanta-searchd" --program "this build=$current"

for n in "${sizes[@]}"; do
  echo "=== $n passages: baseline ${baseline:0:10} against this build"
  "$bench" --passages "$n" --keep "$work/data" \
    --program "baseline=$work/build/app/orvanta-searchd" --program "this build=$current"
done
