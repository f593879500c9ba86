#!/usr/bin/env bash
# The time of `make windows` on a fresh machine and with the cache: the Windows libraries
# built from Debian's sources into an empty cache (sources downloaded too), then the Windows
# build from an empty build folder; then `make windows` again with both in place, and the
# libraries' script alone on a warm cache. Whole processes, one run each (minutes).
#   usage: bench/windows_build.sh [LINUX_BUILD]   (the argument is not used; run.sh passes it)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || { echo "windows_build: no mingw-w64, skipped"; exit 0; }
work=$(mktemp -d /tmp/orvanta-windows-build-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$here"
# Runs the command, its output to a log; prints its wall time in seconds.
seconds() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >"$work/log" 2>&1 || { tail -20 "$work/log" >&2; return 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000)) | sed 's/...$/.&/'
}
deps_cold=$(XDG_CACHE_HOME=$work/cache seconds bash scripts/build-windows-deps.sh) || exit 1
build_cold=$(XDG_CACHE_HOME=$work/cache seconds make windows WINDOWS_BUILD="$work/build-windows") || exit 1
make_cached=$(XDG_CACHE_HOME=$work/cache seconds make windows WINDOWS_BUILD="$work/build-windows") || exit 1
deps_cached=$(XDG_CACHE_HOME=$work/cache seconds bash scripts/build-windows-deps.sh) || exit 1
printf 'windows_build: libraries from source %s s, then make windows from an empty folder %s s\n' \
  "$deps_cold" "$build_cold"
printf 'windows_build: with the cache: make windows (nothing changed) %s s, the libraries script alone %s s\n' \
  "$make_cached" "$deps_cached"
