#!/usr/bin/env bash
# Client updates with the real programs: BramixServer and BramixClient installed by scripts/install.sh
# into fresh directories and run as services under the stand-in service manager (its state in a fresh
# BRAMIX_PLATFORM_ROOT), Swaplet, and the console's forced push (bramix-consolescan --push), all inside
# a network namespace made here (lo, with 198.51.100.1/24 for the console's scan): nothing reaches the
# machine's own interfaces.
#
#   bench/update/run.sh <build dir> [forced [tries] | twofile]...     (both steps by default)
#
# forced: a client of the next version with ~150 MiB of trailing bytes is published, and pushed by the
#   console while the agent starts, so that the agent's own update check is served the same file at the
#   same time. Per try: which roads reached the agent (the server's update log, the console's answer),
#   whether the file in place at the end is the whole new client, the old one or neither, and the
#   seconds until the agent listens again. 5 tries by default.
# twofile: the query library and then a client of the next version published as one update; the agent
#   starts. After 60 s: whether both files are the new ones, whether the agent runs, how many times it
#   started and how many runs of Swaplet there were.
set -euo pipefail
build=$(cd "${1:?usage: run.sh <build dir> [forced [tries] | twofile]...}" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
stage="$build/stage/bin"

if [ "${BRAMIX_IN_NETNS:-}" != 1 ]; then
    export BRAMIX_IN_NETNS=1
    if [ "$(id -u)" -eq 0 ]; then flags=-n; else flags=-rn; fi
    exec unshare $flags -- bash "$0" "$build" "$@"
fi
ip link set lo up
ip addr add 198.51.100.1/24 dev lo noprefixroute
export BRAMIX_SCAN_ADDRESS=198.51.100.1/24
export QT_QPA_PLATFORM=offscreen
old_version=2.1.20090713
new_version=2.1.20090715

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_for() { # <seconds> <command...>
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}
client_running() { "$dir/client/BramixClient" -v 2>/dev/null | grep -q " and running"; }
starts() { grep -c "service binding ok!" "$BRAMIX_PLATFORM_ROOT/eventlog.txt" 2>/dev/null || true; }
# Every run of Swaplet begins its entry with a time stamp line.
swaplet_runs() { grep -cE '^[A-Z][a-z]+ [0-9]{2} [0-9]{4} [0-9:]{8} $' "$dir/client/updateLog.log" 2>/dev/null || true; }

# A fresh installation, the server running, the client installed, listed by the console and stopped.
setup() {
    dir=$(mktemp -d)
    export BRAMIX_PLATFORM_ROOT=$dir/platform
    mkdir -p "$BRAMIX_PLATFORM_ROOT"
    bash "$top/scripts/install.sh" server "$dir/server" "$stage" >/dev/null
    bash "$top/scripts/install.sh" client "$dir/client" "$stage" >/dev/null
    cp "$build/tests/bin/bramix-consolescan" "$dir/server/"
    "$dir/client/bramix-regsvr" "$dir/client/libInquix.so" >/dev/null
    sed -i 's|<server>[^<]*</server>|<server>127.0.0.1</server>|; s|<server/>|<server>127.0.0.1</server>|' \
        "$dir/client/set.xml"
    mkdir -p "$dir/machine" "$dir/updates"
    export BRAMIX_WMI_ROOT=$dir/machine
    (cd "$dir/server" && ./BramixServer -i >/dev/null && ./BramixServer >/dev/null)
    wait_for 20 port_open 2210
    (cd "$dir/client" && ./BramixClient -i >/dev/null && ./BramixClient >/dev/null)
    wait_for 60 port_open 2211
    (cd "$dir/server" && ./bramix-consolescan >/dev/null 2>&1)
    "$dir/client/BramixClient" -t >/dev/null || true
    wait_for 20 eval '! client_running'
}

teardown() {
    "$dir/client/BramixClient" -t >/dev/null 2>&1 || true
    wait_for 20 eval '! client_running' || true
    "$dir/client/BramixClient" -u >/dev/null 2>&1 || true
    "$dir/server/BramixServer" -t >/dev/null 2>&1 || true
    "$dir/server/BramixServer" -u >/dev/null 2>&1 || true
    rm -rf "$dir"
}

# The client of the next version: the same program, its version text changed (as 8-bit and as UTF-16
# text), with trailing bytes.
new_client() { # <trailing MiB> <out>
    OLD=$old_version NEW=$new_version perl -0777 -pe '
        BEGIN { ($o, $n) = ($ENV{OLD}, $ENV{NEW}); ($wo, $wn) = map { join("", map { "$_\0" } split //) } $o, $n }
        s/\Q$o\E/$n/g; s/\Q$wo\E/$wn/g' "$dir/client/BramixClient" >"$2"
    head -c $(($1 * 1024 * 1024)) /dev/urandom >>"$2"
}

# The server's uplist.xml offering the files as the Linux update of the next version.
offer() {
    {
        printf '<?xml version="1.0" encoding="UTF-8"?>\n<uplist>\n  <windows/>\n  <linux>\n'
        printf '    <file>%s</file>\n' "$@"
        printf '  </linux>\n  <version>%s</version>\n  <setdate>12 10 2026 10:00:00</setdate>\n</uplist>\n' "$new_version"
    } >"$dir/server/uplist.xml"
}

forced() {
    local tries=${1:-5} try whole=0 t0 roads result
    echo "forced push of a ~150 MiB client while the agent starts, $tries tries"
    for try in $(seq 1 "$tries"); do
        setup
        new_client 150 "$dir/updates/BramixClient"
        local size
        size=$(stat -c %s "$dir/updates/BramixClient")
        # Published already, as by the console's push: the agent's own check at start is offered it.
        offer "$dir/updates/BramixClient"
        local before
        before=$(starts)
        t0=$SECONDS
        (cd "$dir/client" && ./BramixClient >/dev/null)
        result=$(cd "$dir/server" && ./bramix-consolescan --push "$dir/updates/BramixClient" "$new_version" 2>/dev/null || true)
        # The agent runs again from a file that is not the one it started from.
        wait_for 180 eval 'grep -q "start service" "$dir/client/updateLog.log" 2>/dev/null && port_open 2211' || true
        roads="console: ${result:-no answer}"
        grep -q "<type>auto</type>" "$dir/server/updateLog.xml" && roads="$roads; server: pushed" || roads="$roads; server: no push"
        if cmp -s "$dir/client/BramixClient" "$dir/updates/BramixClient"; then
            state="whole new client"
            whole=$((whole + 1))
        elif [ "$(stat -c %s "$dir/client/BramixClient")" -lt "$size" ] && [ "$(stat -c %s "$dir/client/BramixClient")" -gt 10000000 ]; then
            state="CUT client ($(stat -c %s "$dir/client/BramixClient") of $size bytes)"
        else
            state="old client"
        fi
        echo "  try $try: $state; listening again after $((SECONDS - t0)) s; $roads; Swaplet runs $(swaplet_runs), starts $(($(starts) - before))"
        teardown
    done
    echo "  $whole of $tries end with the whole new client"
}

twofile() {
    echo "two-file update: the library, then a client of the next version"
    setup
    head -c 4096 /dev/urandom | cat "$dir/client/libInquix.so" - >"$dir/updates/libInquix.so"
    new_client 1 "$dir/updates/BramixClient"
    offer "$dir/updates/libInquix.so" "$dir/updates/BramixClient"
    local before
    before=$(starts)
    (cd "$dir/client" && ./BramixClient >/dev/null)
    sleep 60
    local lib=old cl=old
    cmp -s "$dir/client/libInquix.so" "$dir/updates/libInquix.so" && lib=new
    cmp -s "$dir/client/BramixClient" "$dir/updates/BramixClient" && cl=new
    echo "  after 60 s: library $lib, client $cl, agent $(client_running && echo runs || echo 'does not run');" \
        "starts $(($(starts) - before)), Swaplet runs $(swaplet_runs)," \
        "pushes recorded by the server $(grep -c '<record>' "$dir/server/updateLog.xml" || true)"
    teardown
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(forced twofile)
i=0
while [ $i -lt ${#steps[@]} ]; do
    case "${steps[$i]}" in
    forced)
        if [[ "${steps[$((i + 1))]:-}" =~ ^[0-9]+$ ]]; then
            forced "${steps[$((i + 1))]}"
            i=$((i + 1))
        else
            forced
        fi
        ;;
    twofile) twofile ;;
    *) echo "unknown step ${steps[$i]}" >&2 ;;
    esac
    i=$((i + 1))
done
