#!/usr/bin/env bash
# Reading a 300-page thesis and writing its report, side by side with python-docx walking the
# same paragraphs and LibreOffice converting the same file: time and peak memory, one run.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
tool="$build/bench-tools/document_bench_tool"
[ -x "$tool" ] || { echo "document_bench_tool not built"; exit 0; }
exec /usr/bin/python3 "$here/document_bench.py" "$tool" "$build/app/orvanta.dm" "$here/document_thesis.py"
