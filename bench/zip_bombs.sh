#!/usr/bin/env bash
# Peak memory of orvanta-check reading zip bombs: one bomb alone against eight with --jobs 8
# (each bomb's main part decompresses to 250 MB, just under one reader's part cap, and is
# not well-formed, so nothing is queried). The readers of one process share one memory
# budget, so eight cost about what the budget allows, not eight times one.
# Usage: bench/zip_bombs.sh [BUILD]
set -euo pipefail
build=${1:-build}
check="$build/app/orvanta-check"
if [ ! -x "$check" ] || [ ! -x /usr/bin/time ]; then
  echo "zip_bombs: orvanta-check or /usr/bin/time missing, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/cache"
export TMPDIR="$work/tmp" XDG_CACHE_HOME="$work/cache"
unset XDG_RUNTIME_DIR
python3 - "$work/bomb1.docx" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    with z.open("word/document.xml", "w", force_zip64=True) as part:
        part.write(b'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>')
        block = b"a" * (1 << 20)
        for _ in range(250):
            part.write(block)
        part.write(b"<</w:t>")  # not well-formed: the reading fails after the part is inflated
PY
docs=()
for i in 1 2 3 4 5 6 7 8; do
  [ "$i" = 1 ] || cp "$work/bomb1.docx" "$work/bomb$i.docx"
  docs+=("$work/bomb$i.docx")
done
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
for run in 1 2 3; do
  one=$(peak "$check" --quiet --no-resume --search-host http://127.0.0.1:9 "$work/bomb1.docx" || true)
  eight=$(peak "$check" --quiet --no-resume --search-host http://127.0.0.1:9 --jobs 8 "${docs[@]}" || true)
  python3 - "$run" "$one" "$eight" <<'PY'
import sys
run, one, eight = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
print(f"run {run}: peak RSS one bomb {one / 1024:7.0f} MB, eight with --jobs 8 {eight / 1024:7.0f} MB "
      f"({eight / one:4.2f}x)")
PY
done
