#!/usr/bin/env bash
# Reading and reporting documents of every shape (a thesis of long paragraphs, a manual of
# mixed ones, up to 80,000 short ones), side by side with python-docx on the same files and
# LibreOffice converting them: time and peak memory, medians of paired runs.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/bench-tools/document_bench_tool" ] || { echo "document_bench_tool not built"; exit 0; }
exec /usr/bin/python3 "$here/document_bench.py" "$build" "${2:-${DOCUMENT_BENCH_ROUNDS:-5}}"
