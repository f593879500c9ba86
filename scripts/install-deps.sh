#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: packages already present are skipped, so a warm machine pays nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-webengine-dev libqt6svg6
  libzip-dev libdeflate-dev libpugixml-dev libcurl4-openssl-dev libsqlite3-dev
  libcpp-httplib-dev libboost-dev libtinyxml-dev libsodium-dev libelf-dev libcmark-dev libxml2-dev
  postgresql-15 libpq-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format nlohmann-json3-dev libcli11-dev
  libreoffice-writer-nogui python3-docx pandoc poppler-utils
  debian-reference-zh-cn
  xvfb xauth xdotool x11-utils openbox libglib2.0-bin fonts-noto-cjk minisign zip unzip
  python3-pil libjpeg62-turbo-dev imagemagick qt6-translations-l10n
)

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
    echo "install-deps: (or: su -c 'bash scripts/install-deps.sh'), then run make again." >&2
    exit 1
  fi
  SUDO=(sudo)
  echo "install-deps: installing ${missing[*]} with sudo" >&2
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
