#!/usr/bin/env bash
# The search service's HTTP front under 64 keep-alive clients and under idle and dripping
# connections, side by side with the cpp-httplib front it replaced (built from the history in
# a temporary folder, never in the tree). Extra arguments go to the tool, e.g. --passages N.
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tool="$build/bench-tools/searchd_front_bench"
new="$build/app/orvanta-searchd"
[ -x "$tool" ] && [ -x "$new" ] || { echo "searchd_front_bench not built"; exit 0; }
programs=(--program "event front=$(cd "$(dirname "$new")" && pwd)/orvanta-searchd")

# The last tree with the cpp-httplib front is the parent of the change that removed it.
old_rev=$(git -C "$root" log -1 --format=%H -S'httplib::Server m_server' -- \
  searchd/search_server.cpp 2>/dev/null || true)
if [ -n "$old_rev" ] && git -C "$root" cat-file -e "$old_rev^" 2>/dev/null; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  git -C "$root" archive "$old_rev^" | tar -x -C "$tmp"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  echo "building the cpp-httplib front of ${old_rev:0:10}^ in $tmp"
  if cmake -S "$tmp" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       "${launcher[@]}" >"$tmp/configure.log" 2>&1 &&
     cmake --build "$tmp/build" --target orvanta-searchd -j 8 >"$tmp/build.log" 2>&1; then
    old=$(find "$tmp/build" -name orvanta-searchd -type f -perm -u+x | head -1)
    programs=(--program "cpp-httplib front=$old" "${programs[@]}")
  else
    echo "the old front did not build (see $tmp/*.log); measuring the new one alone"
    trap - EXIT
  fi
else
  echo "no history with the old front here; measuring the new one alone"
fi
"$tool" "${programs[@]}" "$@"
