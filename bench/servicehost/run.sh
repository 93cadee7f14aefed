#!/usr/bin/env bash
# Races the staged service programs as a user would, in a network namespace of its own (the server
# binds its fixed ports) and a platform state directory of its own:
#
#   bench/servicehost/run.sh [stage dir] [rounds] [server rounds]
#
# 1. Starter killed during a second start (rounds, default 200): two starts of the test service at
#    once, one killed (SIGKILL) 0-19 ms after it began; counts rounds that left two copies, and copies
#    that -t then could not stop.
# 2. -u on a running BramixServer, then -t (server rounds, default 10): how long until no server
#    process is left, and rounds where one was still left after 20 s.
# Everything it starts is ended by process id before it exits.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${BRAMIX_IN_NETNS:-}" != 1 ]; then
    exec "$here/../../scripts/netns-run.sh" "$0" "$@"
fi
stage=$(cd "${1:-$here/../../build/stage/bin}" && pwd)
rounds=${2:-200}
serverRounds=${3:-10}
[ "$rounds" -le 1000 ] && [ "$serverRounds" -le 100 ] || { echo "run.sh: at most 1000 and 100 rounds" >&2; exit 1; }

work=$(mktemp -d)
export BRAMIX_PLATFORM_ROOT=$work/platform
mkdir -p "$BRAMIX_PLATFORM_ROOT" "$work/svc"
cp "$stage/bxtestservice" "$stage/libadvapi32.so" "$work/svc/"
prog=$work/svc/bxtestservice
# shellcheck source=../../scripts/install.sh
. "$here/../../scripts/install.sh"
bramix_install_server "$work/server" "$stage" >/dev/null
server=$work/server/BramixServer

pids_of() { pgrep -fx "$1" || true; }
count_of() { pids_of "$1" | wc -l; }
kill_all() {
    local p
    for p in $(pids_of "$1"); do kill -9 "$p" 2>/dev/null || true; done
}
# Waits up to $2 tenths of a second until at most $3 processes run program $1.
settle() {
    local i
    for ((i = 0; i < $2; ++i)); do
        [ "$(count_of "$1")" -le "$3" ] && return 0
        sleep 0.1
    done
    return 1
}
finish() {
    kill_all "$prog"
    kill_all "$server"
    rm -rf "$work"
}
trap finish EXIT

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$prog" -i >/dev/null
two=0
unreachable=0
for ((r = 0; r < rounds; ++r)); do
    "$prog" 2>/dev/null & a=$!
    "$prog" 2>/dev/null & b=$!
    sleep "0.0$(printf %02d $((RANDOM % 20)))"
    kill -9 "$a" 2>/dev/null || true
    wait "$a" 2>/dev/null || true
    wait "$b" 2>/dev/null || true
    settle "$prog" 50 1 || true
    [ "$(count_of "$prog")" -ge 2 ] && two=$((two + 1))
    "$prog" -t >/dev/null 2>&1 || true
    settle "$prog" 150 0 || true
    left=$(count_of "$prog")
    unreachable=$((unreachable + left))
    kill_all "$prog"
done
echo "starter killed during a second start: $rounds rounds, $two with two copies, $unreachable copies out of -t's reach"

slowest=0
stayed=0
for ((r = 0; r < serverRounds; ++r)); do
    (cd "$work/server" && "$server" -i >/dev/null 2>&1) || true
    (cd "$work/server" && "$server" >/dev/null 2>&1) || true
    for ((i = 0; i < 150; ++i)); do
        (exec 3<>/dev/tcp/127.0.0.1/2210) 2>/dev/null && break
        sleep 0.1
    done
    (cd "$work/server" && "$server" -u >/dev/null 2>&1) || true
    start=$(date +%s%N)
    (cd "$work/server" && "$server" -t >/dev/null 2>&1) || true
    if settle "$server" 200 0; then
        ms=$((($(date +%s%N) - start) / 1000000))
        [ "$ms" -gt "$slowest" ] && slowest=$ms
    else
        stayed=$((stayed + 1))
        kill_all "$server"
        (cd "$work/server" && "$server" -u >/dev/null 2>&1) || true
    fi
    (cd "$work/server" && "$server" -v 2>/dev/null | grep -q "not installed") || echo "round $r: still installed after its stop"
done
echo "-u on a running server, then -t: $serverRounds rounds, $stayed with a server left after 20 s, slowest end $slowest ms"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
