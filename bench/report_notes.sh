#!/usr/bin/env bash
# The report step on a 13,800-paragraph document with 500 footnotes: merging stays linear.
# Pass more document_bench_tool builds after the build folder to see them side by side.
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
tool="$build/bench-tools/document_bench_tool"
[ -x "$tool" ] || { echo "document_bench_tool not built"; exit 0; }
exec /usr/bin/python3 "$here/report_notes.py" "$build/app/orvanta.dm" "$tool" "$@"
