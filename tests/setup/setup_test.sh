#!/usr/bin/env bash
# The set-up as a fresh machine meets it: the package sets of install-deps.sh, the Makefile's
# choice of set and of compile jobs, and the README's word on the release key. Run from the
# source folder; prints what is wrong and exits 1.
set -uo pipefail
cd "${1:?usage: setup_test.sh SOURCE_DIR}"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What each make goal would run (nothing is run: -n).
# A make above this test (make test) passes its flags and variables down; the dry runs start clean.
dry() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u MAKEOVERRIDES -u JOBS make -n "$@" 2>/dev/null; }
expect() {  # expect GOAL-ARGS... -- TEXT: the dry run of the goal contains TEXT
  local args=() text
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  text=$2
  local out
  out=$(dry "${args[@]}")
  grep -qF -- "$text" <<<"$out" || fail "make ${args[*]} does not run: $text"
}
refuse() {  # refuse GOAL-ARGS... -- TEXT: the dry run does not contain TEXT
  local args=() text
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  text=$2
  local out
  out=$(dry "${args[@]}")
  ! grep -qF -- "$text" <<<"$out" || fail "make ${args[*]} runs: $text"
}

expect -j3 build -- "cmake --build build -j 3"
expect build JOBS=2 -- "cmake --build build -j 2"
expect build -- "cmake --build build -j $(nproc)"
expect demo -- "install-deps.sh runtime"
expect build -- "install-deps.sh runtime"
refuse demo -- "install-deps.sh test"
expect test -- "install-deps.sh test"
expect bench -- "install-deps.sh test"
expect fuzz -- "install-deps.sh test"
expect windows -- "install-deps.sh windows"
expect windows-package -- "install-deps.sh windows"
expect test -- "test-windows"

# The sets: the run-time one has no test tools and no database server.
runtime=$(sed -n '/^RUNTIME_PACKAGES=(/,/^)/p' scripts/install-deps.sh)
for p in postgresql-15 libgtest-dev libbenchmark-dev clang xvfb; do
  grep -qw -- "$p" <<<"$runtime" && fail "the runtime set installs $p"
done
tests=$(sed -n '/^TEST_PACKAGES=(/,/^)/p' scripts/install-deps.sh)
for p in postgresql-15 libgtest-dev libbenchmark-dev clang llvm; do
  grep -qw -- "$p" <<<"$tests" || fail "the test set lacks $p"
done
# The Windows set: the cross compilers with POSIX threads and Wine, for the build and its tests
# only.
windows=$(sed -n '/^WINDOWS_PACKAGES=(/,/^)/p' scripts/install-deps.sh)
for p in g++-mingw-w64-x86-64-posix wine64 dpkg-dev tcl; do
  grep -qw -- "$p" <<<"$windows" || fail "the Windows set lacks $p"
  grep -qw -- "$p" <<<"$runtime" && fail "the runtime set installs $p"
done
bash scripts/install-deps.sh no-such-set >/dev/null 2>&1
[ $? -eq 2 ] || fail "an unknown set is not refused with status 2"

# The libFuzzer runs cannot hide a hang or a runaway allocation.
grep -q -- "-timeout=10" fuzz/run.sh || fail "fuzz/run.sh passes no -timeout"
grep -q -- "-malloc_limit_mb=" fuzz/run.sh || fail "fuzz/run.sh passes no memory limit"

# Where the release key lives and how one is made.
grep -q "ORVANTA_RELEASE_KEY" README.md || fail "the README does not say where the release key lives"
grep -q "minisign -G" README.md || fail "the README does not say how to make a release key"

[ $failures -eq 0 ] && echo "set-up: all good"
exit $((failures > 0))
