#!/usr/bin/env bash
# Cross-builds Qt for x86_64-w64-mingw32 (POSIX threads) from Debian's qt6-base source package,
# the same version as the machine's own Qt, whose tools (moc, rcc, uic) it uses: Core, Gui,
# Widgets, Test, the Windows platform plugin and the Vista style, as static libraries so that
# Orvanta.exe and Renewel.exe are linked whole like the command-line programs.
#
# The result goes to $XDG_CACHE_HOME/orvanta-windows/qt-<key>, the key made of this script's
# content, the source package version and the cross compiler's version: a second run only
# prints the folder. The folder's path is the last line on standard output.
#
#   scripts/build-windows-qt.sh [--print-key]
#
# JOBS (default 8) bounds the compilers running at once. The deb-src entries are the ones
# scripts/build-windows-deps.sh adds.
set -euo pipefail

HOST=x86_64-w64-mingw32
JOBS=${JOBS:-8}
CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-windows
SCRIPT=$(readlink -f "${BASH_SOURCE[0]}")
PACKAGE=qt6-base

log() { echo "build-windows-qt: $*" >&2; }
die() { log "$*"; exit 1; }

for tool in ${HOST}-gcc-posix ${HOST}-g++-posix cmake ninja dpkg-source; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing; run scripts/install-deps.sh"
done
HOST_QT_VERSION=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
[ -n "$HOST_QT_VERSION" ] || die "the host's Qt (qt6-base-dev) is missing; run scripts/install-deps.sh"
[ -x /usr/lib/qt6/libexec/moc ] || die "the host's Qt tools are missing (qt6-base-dev-tools)"

# The same source version as the host's Qt: moc's output must match the headers it is built for.
version=$(apt-cache showsrc --only-source $PACKAGE 2>/dev/null | awk '/^Version:/ { print $2 }' |
          grep -Fx "$HOST_QT_VERSION" || true)
[ -n "$version" ] || die "no source package $PACKAGE $HOST_QT_VERSION; run scripts/build-windows-deps.sh first (it adds the deb-src entries)"

compilers="$(${HOST}-gcc-posix --version | head -1); $(${HOST}-g++-posix --version | head -1)"
headers="$(dpkg-query -W -f='${Package}=${Version} ' mingw-w64-x86-64-dev 2>/dev/null || true)"
key=$( { cat "$SCRIPT"; echo "$PACKAGE=$version"; echo "$compilers"; echo "$headers"; } | sha256sum | cut -c1-16)
if [ "${1:-}" = "--print-key" ]; then echo "qt-$key"; exit 0; fi

PREFIX=$CACHE_ROOT/qt-$key
if [ -f "$PREFIX/.complete" ]; then
  touch "$PREFIX/.complete"
  echo "$PREFIX"
  exit 0
fi

mkdir -p "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/qt-$key.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then echo "$PREFIX"; exit 0; fi

started=$(date +%s)
log "building Qt $version for Windows into $PREFIX"
WORK=$CACHE_ROOT/qt-$key.work
rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK"
DOWNLOADS=$CACHE_ROOT/downloads
mkdir -p "$DOWNLOADS"
dsc="$DOWNLOADS/${PACKAGE}_${version#*:}.dsc"
if [ ! -f "$dsc" ]; then
  (cd "$DOWNLOADS" && apt-get source -q --download-only "$PACKAGE=$version" >&2)
fi
[ -f "$dsc" ] || die "apt-get source did not fetch $PACKAGE $version"

dpkg-source --no-check -x "$dsc" "$WORK/src" >/dev/null

cat >"$WORK/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER ${HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${HOST}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HOST} $PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# Qt's own copies of its third-party libraries (bundled), nothing found on the machine; the
# platform plugin of this version needs OpenGL at its Windows default (dynamic); Debian's
# tarball has no wintab, hence no tablet events.
cmake -S "$WORK/src" -B "$WORK/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$WORK/toolchain.cmake" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_C_FLAGS="-g0" -DCMAKE_CXX_FLAGS="-g0" \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_opengl_dynamic=ON \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF \
  -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
  >"$WORK/configure.log" 2>&1 || { tail -40 "$WORK/configure.log" >&2; die "configuring Qt failed ($WORK/configure.log)"; }
cmake --build "$WORK/build" -j "$JOBS" >"$WORK/build.log" 2>&1 ||
  { grep -m 20 -B2 -A8 'error' "$WORK/build.log" >&2 || tail -40 "$WORK/build.log" >&2; die "building Qt failed ($WORK/build.log)"; }
cmake --install "$WORK/build" >"$WORK/install.log" 2>&1 || die "installing Qt failed ($WORK/install.log)"

echo "$PACKAGE=$version" >"$PREFIX/.versions"
rm -rf "$WORK"
touch "$PREFIX/.complete"
log "built Qt for Windows in $(( $(date +%s) - started )) s"
# Older keys' folders are left to build-windows-deps.sh's clean-up of the cache.
echo "$PREFIX"
