#!/usr/bin/env bash
# The Windows orvanta-check under Wine against the Linux one on the same machine: the whole
# `--corpus` check of the sample thesis, then of the 13,800-paragraph manual (Debian's Chinese
# reference manual through pandoc), paired runs with farm-bench (medians, ratio Wine/Linux).
# The corpus index is warm for both (each ran once before).
#   usage: bench/windows_check.sh [LINUX_BUILD [WINDOWS_BUILD]]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
windows=$(cd "${2:-build-windows}" 2>/dev/null && pwd) || { echo "windows_check: no Windows build (make windows), skipped"; exit 0; }
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$windows/app/orvanta-check.exe
[ -f "$exe" ] || { echo "windows_check: $exe missing (make windows), skipped"; exit 0; }
command -v farm-bench >/dev/null || { echo "windows_check: farm-bench missing, skipped"; exit 0; }
wine=("$here/scripts/wine-run.sh" "$windows/wine-prefix")
work=$(mktemp -d /tmp/orvanta-windows-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp -r "$here/samples/corpus" "$here/samples/thesis.docx" "$work/"
cd "$work"
export XDG_CACHE_HOME=$work/cache

run_pair() {  # name document runs timeout
  local name=$1 doc=$2 runs=$3 timeout=$4
  "${wine[@]}" "$exe" --corpus corpus "$doc" --json >/dev/null 2>&1
  "$build/app/orvanta-check" --corpus corpus "$doc" --json >/dev/null 2>&1
  echo "windows_check: $name, Wine (A) against Linux (B)"
  farm-bench -n "$runs" --timeout "$timeout" --vs "$build/app/orvanta-check --corpus corpus $doc --json" \
    -- "${wine[@]}" "$exe" --corpus corpus "$doc" --json
}

run_pair "the sample thesis" thesis.docx 5 300
if [ -n "$(ls /usr/share/debian-reference/ch[0-9]*.zh-cn.html 2>/dev/null)" ] && command -v pandoc >/dev/null; then
  pandoc --quiet -f html -t docx -o manual.docx /usr/share/debian-reference/ch[0-9]*.zh-cn.html
  run_pair "the 13,800-paragraph manual" manual.docx 3 1800
else
  echo "windows_check: debian-reference-zh-cn or pandoc missing, the manual skipped"
fi
