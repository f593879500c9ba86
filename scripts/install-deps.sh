#!/usr/bin/env bash
# Installs the Debian packages of one set:
#   runtime  what `make build` and `make demo` need: the compilers, the libraries, LibreOffice
#            (it converts .doc, .rtf, .odt) and the fonts the programs draw with;
#   windows  runtime, and the Windows cross build's: mingw-w64 (POSIX threads), the tools
#            that build its libraries from Debian's sources, and Wine for its tests;
#   test     runtime and windows, and what the tests, the benchmarks and the fuzz targets add
#            (the default, as `make test` needs it).
#   usage: scripts/install-deps.sh [runtime|windows|test]
# Idempotent: packages already present are skipped, so a warm machine pays nothing.
set -euo pipefail

RUNTIME_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-webengine-dev libqt6svg6 qt6-translations-l10n
  libzip-dev libdeflate-dev libpugixml-dev libcurl4-openssl-dev libsqlite3-dev
  libboost-dev libtinyxml-dev libsodium-dev libelf-dev libcmark-dev libxml2-dev libpq-dev
  libjpeg62-turbo-dev nlohmann-json3-dev libcli11-dev
  libreoffice-writer-nogui fonts-noto-cjk
)

# scripts/build-windows-deps.sh fetches the library sources with apt-get source (dpkg-dev),
# makes SQLite's amalgamation with tclsh and regenerates autotools builds.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  dpkg-dev tcl autoconf automake libtool make bzip2 xz-utils wine64 zip unzip nsis python3
)

# llvm brings llvm-symbolizer under its plain name, where ASan, UBSan and libFuzzer look for
# it: without it their reports name no function and no line.
# The PostgreSQL server runs only in the tests' own throw-away clusters (pg_virtualenv, or
# initdb in a temporary folder); its system service is not left enabled.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  postgresql-15 postgresql-common
  clang libclang-rt-14-dev clang-format
  llvm
  python3-docx python3-uno pandoc poppler-utils debian-reference-zh-cn
  xvfb xauth xdotool x11-utils openbox libglib2.0-bin minisign zip unzip
  python3-pil imagemagick
)

set_name=${1:-test}
case "$set_name" in
  runtime) PACKAGES=("${RUNTIME_PACKAGES[@]}") ;;
  windows) PACKAGES=("${RUNTIME_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUNTIME_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "install-deps: unknown set '$set_name' (runtime, windows or test)" >&2
    exit 2
    ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: this is not a Debian system (no dpkg-query or apt-get)." >&2
  echo "install-deps: install the equivalents of these Debian packages by hand: ${PACKAGES[*]}" >&2
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: installing them needs root, and there is no sudo here. As root, run:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    echo "install-deps: (or: su -c 'bash scripts/install-deps.sh $set_name'), then run make again." >&2
    exit 1
  fi
  SUDO=(sudo)
  echo "install-deps: installing ${missing[*]} with sudo" >&2
fi

installing_server=0
for p in "${missing[@]}"; do
  case "$p" in postgresql-[0-9]*) installing_server=1 ;; esac
done

# While the server is being installed, Debian's policy hook keeps its service from being
# started (exit 101: "action forbidden"); a hook the machine already has is left alone.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ $installing_server -eq 1 ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${SUDO[@]}" tee "$policy" >/dev/null
  "${SUDO[@]}" chmod 0755 "$policy"
  own_policy=1
fi
remove_policy() {
  if [ $own_policy -eq 1 ]; then "${SUDO[@]}" rm -f "$policy"; fi
}
trap remove_policy EXIT

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"

if [ $installing_server -eq 1 ]; then
  # Not started at boot either: the tests start their own clusters.
  if command -v systemctl >/dev/null 2>&1; then
    "${SUDO[@]}" systemctl disable --now postgresql.service >/dev/null 2>&1 ||
      "${SUDO[@]}" systemctl disable postgresql.service >/dev/null 2>&1 || true
  fi
  if command -v update-rc.d >/dev/null 2>&1 && [ -e /etc/init.d/postgresql ]; then
    "${SUDO[@]}" update-rc.d postgresql disable >/dev/null 2>&1 || true
  fi
fi
