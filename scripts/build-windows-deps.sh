#!/usr/bin/env bash
# Cross-builds, for x86_64-w64-mingw32 (POSIX threads), every library orvanta-check,
# orvanta-searchd and their tests link, from the Debian source packages of the machine's own
# suite. Static libraries only, no programs, documentation or tests of the libraries.
#
# The result goes to $XDG_CACHE_HOME/orvanta-windows/<key>, the key made of this script's
# content, the source package versions and the cross compiler's version: a second run only
# prints the folder. The folder's path is the last line on standard output.
#
#   scripts/build-windows-deps.sh [--print-key]
#
# JOBS (default 8) bounds the compilers running at once.
set -euo pipefail

HOST=x86_64-w64-mingw32
JOBS=${JOBS:-8}
CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-windows
SCRIPT=$(readlink -f "${BASH_SOURCE[0]}")

# Source packages, the slowest first (they start first); each is built by build_<name> below.
SOURCES=(zlib postgresql-15 curl libsodium sqlite3 libxml2 libzip libdeflate pugixml tinyxml cmark
         libjpeg-turbo googletest cpp-httplib)

log() { echo "build-windows-deps: $*" >&2; }
die() { log "$*"; exit 1; }

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

for tool in ${HOST}-gcc-posix ${HOST}-g++-posix ${HOST}-ar ${HOST}-ranlib ${HOST}-windres \
            cmake ninja dpkg-source tclsh autoreconf make; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is missing; run scripts/install-deps.sh"
done

# The sources come from deb-src entries for the suites the machine already installs from.
have_sources() { [ -n "$(apt-cache showsrc zlib 2>/dev/null | sed -n 's/^Package: //p')" ]; }
add_deb_src() {
  local list=/etc/apt/sources.list.d/orvanta-deb-src.sources
  local lines=/etc/apt/sources.list.d/orvanta-deb-src.list
  log "adding deb-src entries for this machine's suites ($list, $lines)"
  local tmp tmplines
  tmp=$(mktemp)
  tmplines=$(mktemp)
  # deb822 files: every stanza of Types: deb again as deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    [ "$f" = "$list" ] && continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*(^| )deb( |\n|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  # One-line lists: each deb line again as deb-src, its [options] (signed-by, arch) kept.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    [ "$f" = "$lines" ] && continue
    awk '$1 == "deb" { sub(/^[ \t]*deb[ \t]+/, "deb-src "); print }' "$f" >>"$tmplines"
  done
  [ -s "$tmp" ] || [ -s "$tmplines" ] || die "no Debian package sources found to add deb-src entries for"
  if [ -s "$tmp" ]; then "${SUDO[@]}" install -m 0644 "$tmp" "$list"; fi
  if [ -s "$tmplines" ]; then "${SUDO[@]}" install -m 0644 "$tmplines" "$lines"; fi
  rm -f "$tmp" "$tmplines"
  "${SUDO[@]}" apt-get update -q >&2
}
have_sources || add_deb_src
have_sources || die "apt-get cannot see source packages even with deb-src entries"

# The key: this script, each source package's candidate version, the compilers.
versions=""
for p in "${SOURCES[@]}"; do
  v=$(apt-cache showsrc --only-source "$p" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -1)
  [ -n "$v" ] || die "no source package $p in the configured suites"
  versions+="$p=$v "
done
compilers="$(${HOST}-gcc-posix --version | head -1); $(${HOST}-g++-posix --version | head -1)"
headers="$(dpkg-query -W -f='${Package}=${Version} ' libboost-dev nlohmann-json3-dev libcli11-dev mingw-w64-x86-64-dev 2>/dev/null || true)"
key=$( { cat "$SCRIPT"; echo "$versions"; echo "$compilers"; echo "$headers"; } | sha256sum | cut -c1-16)
if [ "${1:-}" = "--print-key" ]; then echo "$key"; exit 0; fi

PREFIX=$CACHE_ROOT/$key
if [ -f "$PREFIX/.complete" ]; then
  touch "$PREFIX/.complete"  # in use: kept by the clean-up below
  echo "$PREFIX"
  exit 0
fi

mkdir -p "$CACHE_ROOT"
# One builder at a time per key; a second waits and then finds the finished folder.
exec 9>"$CACHE_ROOT/$key.lock"
flock 9
if [ -f "$PREFIX/.complete" ]; then echo "$PREFIX"; exit 0; fi

started=$(date +%s)
log "building the Windows libraries into $PREFIX ($versions)"
WORK=$CACHE_ROOT/$key.work
rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK/src" "$WORK/logs" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
DOWNLOADS=$CACHE_ROOT/downloads
mkdir -p "$DOWNLOADS"

# Fetch (kept across keys) and unpack one source package; prints its folder.
unpack() {
  local p=$1 v
  v=$(apt-cache showsrc --only-source "$p" | awk '/^Version:/ { print $2 }' | sort -V | tail -1)
  local dsc
  dsc=$(ls "$DOWNLOADS/${p}_${v#*:}.dsc" 2>/dev/null || true)
  if [ -z "$dsc" ]; then
    (cd "$DOWNLOADS" && apt-get source -q --download-only "$p=$v" >&2)
    dsc="$DOWNLOADS/${p}_${v#*:}.dsc"
  fi
  [ -f "$dsc" ] || die "apt-get source did not fetch $p $v"
  local dir=$WORK/src/$p
  rm -rf "$dir"
  dpkg-source --no-check -x "$dsc" "$dir" >/dev/null
  echo "$dir"
}

CC="${HOST}-gcc-posix"
CXX="${HOST}-g++-posix"
CFLAGS_WIN="-O2 -g0"
TOOLCHAIN=$WORK/toolchain.cmake
cat >"$TOOLCHAIN" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $CC)
set(CMAKE_CXX_COMPILER $CXX)
set(CMAKE_RC_COMPILER ${HOST}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HOST} $PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

cmake_lib() {  # source-dir build-subdir cmake-args...
  local src=$1; shift
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$CFLAGS_WIN" -DCMAKE_CXX_FLAGS="$CFLAGS_WIN" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$src/_build" -j "$PER_JOB"
  cmake --install "$src/_build"
}

configure_lib() {  # source-dir configure-args...
  local src=$1; shift
  (cd "$src" && CC=$CC CXX=$CXX CFLAGS="$CFLAGS_WIN" CXXFLAGS="$CFLAGS_WIN" \
     ./configure --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static "$@" &&
   make -j "$PER_JOB" &&
   make install)
}

build_zlib() {
  local s; s=$(unpack zlib)
  # Debian's tarball has no win32/ folder, which zlib's own Windows build wants: the static
  # library is just its C files.
  (cd "$s" && for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
                     inffast inflate inftrees trees uncompr zutil; do
     $CC $CFLAGS_WIN -c $f.c -o $f.o || exit 1
   done && ${HOST}-ar rcs libz.a ./*.o)
  cp "$s/libz.a" "$PREFIX/lib/"
  cp "$s/zlib.h" "$s/zconf.h" "$PREFIX/include/"
  local v; v=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$s/zlib.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: zlib compression library\nVersion: %s\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
    "$PREFIX" "$v" >"$PREFIX/lib/pkgconfig/zlib.pc"
}

build_libzip() {
  local s; s=$(unpack libzip)
  cmake_lib "$s" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include"
}

build_libdeflate() {
  local s; s=$(unpack libdeflate)
  # Its own Makefile knows MinGW and names the static library libdeflatestatic.lib there.
  make -C "$s" -j "$PER_JOB" CC="$CC" AR="${HOST}-ar" CFLAGS="$CFLAGS_WIN" libdeflatestatic.lib
  cp "$s/libdeflatestatic.lib" "$PREFIX/lib/libdeflate.a"
  cp "$s/libdeflate.h" "$PREFIX/include/"
  local v; v=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' "$s/libdeflate.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: libdeflate\nDescription: Fast implementation of DEFLATE, zlib, and gzip\nVersion: %s\nLibs: -L${libdir} -ldeflate\nCflags: -I${includedir}\n' \
    "$PREFIX" "$v" >"$PREFIX/lib/pkgconfig/libdeflate.pc"
}

build_sqlite3() {
  local s; s=$(unpack sqlite3)
  # configure --host does not work for mingw: the amalgamation is made with the host's
  # compiler and tclsh, and only sqlite3.c is cross-compiled.
  (cd "$s" && mkdir -p _amalg && cd _amalg && ../configure --disable-tcl >/dev/null &&
   make -j "$PER_JOB" sqlite3.c sqlite3.h >/dev/null)
  local a=$s/_amalg
  # The options Debian's own library has that the search service relies on (FTS5, JSON).
  $CC $CFLAGS_WIN -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS \
    -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_SECURE_DELETE -DSQLITE_MAX_VARIABLE_NUMBER=250000 \
    -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c "$a/sqlite3.c" -o "$a/sqlite3.o"
  ${HOST}-ar rcs "$PREFIX/lib/libsqlite3.a" "$a/sqlite3.o"
  cp "$a/sqlite3.h" "$s/src/sqlite3ext.h" "$PREFIX/include/" 2>/dev/null || cp "$a/sqlite3.h" "$PREFIX/include/"
  local v; v=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$a/sqlite3.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: SQLite\nDescription: SQL database engine\nVersion: %s\nLibs: -L${libdir} -lsqlite3\nCflags: -I${includedir}\n' \
    "$PREFIX" "$v" >"$PREFIX/lib/pkgconfig/sqlite3.pc"
}

build_libsodium() {
  local s; s=$(unpack libsodium)
  (cd "$s" && autoreconf -fi >/dev/null 2>&1)
  configure_lib "$s" --disable-ssp --disable-pie --without-pthreads
}

build_pugixml() {
  local s; s=$(unpack pugixml)
  cmake_lib "$s" -DPUGIXML_BUILD_TESTS=OFF
}

build_tinyxml() {
  local s; s=$(unpack tinyxml)
  # Debian builds TinyXML with its STL interface, and so do we.
  (cd "$s" && for f in tinyxml tinystr tinyxmlerror tinyxmlparser; do
     $CXX $CFLAGS_WIN -DTIXML_USE_STL -c $f.cpp -o $f.o || exit 1
   done && ${HOST}-ar rcs libtinyxml.a tinyxml.o tinystr.o tinyxmlerror.o tinyxmlparser.o)
  cp "$s/libtinyxml.a" "$PREFIX/lib/"
  cp "$s/tinyxml.h" "$s/tinystr.h" "$PREFIX/include/"
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: TinyXml\nDescription: simple, small, C++ XML parser\nVersion: 2.6.2\nLibs: -L${libdir} -ltinyxml\nCflags: -I${includedir} -DTIXML_USE_STL\n' \
    "$PREFIX" >"$PREFIX/lib/pkgconfig/tinyxml.pc"
}

build_curl() {
  local s; s=$(unpack curl)
  # TLS through Schannel, the system's own; nothing else beyond HTTP(S).
  cmake_lib "$s" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DBUILD_CURL_EXE=OFF \
    -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF -DCURL_STATICLIB=ON -DENABLE_UNICODE=ON \
    -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none
}

build_cmark() {
  local s; s=$(unpack cmark)
  cmake_lib "$s" -DCMARK_TESTS=OFF -DCMARK_SHARED=OFF -DCMARK_STATIC=ON
}

build_libxml2() {
  local s; s=$(unpack libxml2)
  (cd "$s" && autoreconf -fi >/dev/null 2>&1)
  configure_lib "$s" --without-python --without-iconv --without-icu --without-lzma --without-zlib \
    --without-http --without-ftp --without-debug --without-modules --without-catalog \
    --with-threads=win32
}

build_libjpeg_turbo() {
  local s; s=$(unpack libjpeg-turbo)
  # Its install rules take a relative library folder as relative to the working folder.
  cmake_lib "$s" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JAVA=OFF -DCMAKE_INSTALL_LIBDIR="$PREFIX/lib" -DCMAKE_INSTALL_INCLUDEDIR="$PREFIX/include"
}

build_googletest() {
  local s; s=$(unpack googletest)
  cmake_lib "$s" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

build_cpp_httplib() {
  local s; s=$(unpack cpp-httplib)
  # The project's single header as its authors ship it (Debian's own package splits it into a
  # shared library for Linux).
  cp "$s/httplib.h" "$PREFIX/include/"
}

build_postgresql_15() {
  local s; s=$(unpack postgresql-15)
  # Only the client library, static: PostgreSQL's own MinGW build makes a DLL, so the
  # archive is put together from its objects. No TLS to the server here (no OpenSSL).
  # PostgreSQL makes its generated headers (utils/errcodes.h) only in a make it takes for the
  # top one (MAKELEVEL 0); started from `make windows` it would inherit a deeper level.
  (cd "$s" && CC=$CC CFLAGS="$CFLAGS_WIN" ./configure --host=$HOST --without-readline --without-zlib \
     --without-icu --without-openssl --without-gssapi --without-ldap --disable-nls >/dev/null &&
   env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS make -C src/interfaces/libpq -j "$PER_JOB" >/dev/null)
  local l=$s/src/interfaces/libpq
  # libpq brings a small pthread emulation and POSIX stand-ins of its own, whose names clash
  # with winpthreads (which libstdc++ needs) and with the program's: it keeps them under
  # names of its own.
  local renames=() f
  for f in pthread_mutex_lock pthread_mutex_unlock pthread_mutex_init pthread_self \
           pthread_getspecific pthread_setspecific mkdtemp link getopt getopt_long getrusage \
           inet_aton dlopen dlsym dlclose dlerror strlcpy strlcat explicit_bzero getpeereid fls; do
    renames+=(--redefine-sym "$f=pq_$f")
  done
  ${HOST}-ar rcs "$PREFIX/lib/libpq.a" $(ls "$l"/*.o | grep -v win32ver.o)
  cp "$s/src/common/libpgcommon_shlib.a" "$PREFIX/lib/libpgcommon.a"
  cp "$s/src/port/libpgport_shlib.a" "$PREFIX/lib/libpgport.a"
  for f in libpq libpgcommon libpgport; do
    ${HOST}-objcopy "${renames[@]}" "$PREFIX/lib/$f.a"
  done
  cp "$l/libpq-fe.h" "$s/src/include/postgres_ext.h" "$s/src/include/pg_config_ext.h" "$PREFIX/include/"
  local v; v=$(sed -n 's/^#define PG_VERSION "\(.*\)"/\1/p' "$s/src/include/pg_config.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: libpq\nDescription: PostgreSQL libpq library\nVersion: %s\nLibs: -L${libdir} -lpq -lpgcommon -lpgport -lsecur32 -lws2_32 -lshell32\nCflags: -I${includedir}\n' \
    "$PREFIX" "$v" >"$PREFIX/lib/pkgconfig/libpq.pc"
}

# Header-only libraries come from the Debian packages installed for the Linux build.
link_headers() {
  for d in boost nlohmann CLI; do
    [ -d /usr/include/$d ] || die "/usr/include/$d is missing; run scripts/install-deps.sh"
    ln -s /usr/include/$d "$PREFIX/include/$d"
  done
  # Their CMake packages, naming these headers rather than /usr/include (which holds the
  # host's own headers besides).
  local name target version package
  for entry in "nlohmann_json nlohmann_json::nlohmann_json nlohmann-json3-dev" \
               "CLI11 CLI11::CLI11 libcli11-dev"; do
    read -r name target package <<<"$entry"
    version=$(dpkg-query -W -f='${source:Upstream-Version}' "$package" | sed 's/[+~].*//')
    mkdir -p "$PREFIX/lib/cmake/$name"
    printf 'if(NOT TARGET %s)\n  add_library(%s INTERFACE IMPORTED)\n  set_target_properties(%s PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "%s/include")\nendif()\nset(%s_VERSION "%s")\n' \
      "$target" "$target" "$target" "$PREFIX" "$name" "$version" >"$PREFIX/lib/cmake/$name/${name}Config.cmake"
    printf 'set(PACKAGE_VERSION "%s")\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\nif(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)\n  set(PACKAGE_VERSION_EXACT TRUE)\nendif()\n' \
      "$version" >"$PREFIX/lib/cmake/$name/${name}ConfigVersion.cmake"
  done
}

run_one() {
  local name=$1 fn=build_${1//-/_}
  local t0; t0=$(date +%s)
  # errexit holds inside the subshell only where nothing tests its status (no if, no ||):
  # run_one itself is only ever started in the background.
  local rc
  set +e
  (set -e; "$fn") >"$WORK/logs/$name.log" 2>&1
  rc=$?
  set -e
  if [ $rc -eq 0 ]; then
    log "$name built in $(( $(date +%s) - t0 )) s"
    touch "$WORK/logs/$name.ok"
  else
    log "$name failed; the end of $WORK/logs/$name.log:"
    tail -40 "$WORK/logs/$name.log" >&2
    return 1
  fi
}

link_headers
# zlib first (libzip links it); then the rest side by side, each with a share of the jobs.
PER_JOB=$JOBS
run_one zlib &
wait $! || true
[ -f "$WORK/logs/zlib.ok" ] || die "zlib failed"
PER_JOB=$(( JOBS / 3 > 1 ? JOBS / 3 : 1 ))
running=0
for p in "${SOURCES[@]}"; do
  [ "$p" = zlib ] && continue
  run_one "$p" &
  running=$((running + 1))
  if [ $running -ge 4 ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true
failed=()
for p in "${SOURCES[@]}"; do
  [ -f "$WORK/logs/$p.ok" ] || failed+=("$p")
done
[ ${#failed[@]} -eq 0 ] || die "failed: ${failed[*]} (logs in $WORK/logs)"

# Static libraries only: drop what an install left beside them.
rm -rf "$PREFIX/share" "$PREFIX/bin"
find "$PREFIX/lib" -name '*.dll.a' -delete
find "$PREFIX/lib" -name '*.la' -delete
# Everything links statically, so what a library needs privately is needed by its users too.
for pc in "$PREFIX"/lib/pkgconfig/*.pc; do
  awk '/^Libs.private:/ { sub(/^Libs.private:/, ""); extra = extra $0; next }
       /^Requires.private:/ { sub(/^Requires.private:/, ""); requires = requires $0; next }
       { lines[++n] = $0 }
       END { for (i = 1; i <= n; i++) {
               line = lines[i]
               if (line ~ /^Libs:/) line = line extra
               if (line ~ /^Requires:/) { line = line requires; requires = "" }
               print line }
             if (requires != "") print "Requires:" requires }' "$pc" >"$pc.tmp" && mv "$pc.tmp" "$pc"
done
# cpp-httplib is header-only here; the tests find it by its pkg-config name, as on Linux.
printf 'prefix=%s\nincludedir=${prefix}/include\n\nName: cpp-httplib\nDescription: A C++ HTTP/HTTPS server and client library\nVersion: %s\nLibs: -lws2_32 -lcrypt32\nCflags: -I${includedir}\n' \
  "$PREFIX" "$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$PREFIX/include/httplib.h")" >"$PREFIX/lib/pkgconfig/cpp-httplib.pc"
echo "$versions" >"$PREFIX/VERSIONS"
touch "$PREFIX/.complete"
rm -rf "$WORK"
# Builds of other keys nobody has used for a week go.
find "$CACHE_ROOT" -mindepth 2 -maxdepth 2 -name .complete -mtime +7 -printf '%h\n' |
  while read -r old; do rm -rf "$old" "$old.lock"; done
log "done in $(( $(date +%s) - started )) s"
echo "$PREFIX"
