#!/bin/sh
# Runs a command under an X server of its own: run_with_xvfb.sh COMMAND [ARGUMENT...]
#
# Xvfb picks its display itself (-displayfd), taking a number only once it holds every socket
# of it, so any number of tests started at the same moment each get a server of their own.
# (xvfb-run -a first looks for a number without a lock file and then starts the server; under
# a parallel ctest two tests could end up on one number, and a test then found no server that
# would let it in.) The server admits only holders of a cookie made for this run.
set -u

dir=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-xvfb.XXXXXX") || exit 1
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "run_with_xvfb.sh: $*" >&2
    [ -s "$dir/xvfb.log" ] && sed 's/^/  Xvfb: /' "$dir/xvfb.log" >&2
    exit 1
}

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
[ ${#cookie} -eq 32 ] || fail "could not make a cookie"
# The server takes every cookie in its file whatever display the entry names; the client's
# file gets the real number once the server has told it.
: >"$dir/server.auth"
xauth -q -f "$dir/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" ||
    fail "xauth could not write the server's cookie"

Xvfb -displayfd 3 -auth "$dir/server.auth" -nolisten tcp -screen 0 1280x1024x24 \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
server=$!

# The number is written once the server takes connections.
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
    kill -0 "$server" 2>/dev/null || { server=; fail "Xvfb stopped before taking connections"; }
    tries=$((tries + 1))
    [ "$tries" -le 1200 ] || fail "Xvfb did not take connections within 60 s"
    sleep 0.05
done
display=:$(head -n 1 "$dir/display")

: >"$dir/client.auth"
xauth -q -f "$dir/client.auth" add "$display" MIT-MAGIC-COOKIE-1 "$cookie" ||
    fail "xauth could not write the client's cookie"

DISPLAY=$display XAUTHORITY=$dir/client.auth "$@"
