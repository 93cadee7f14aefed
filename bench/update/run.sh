#!/usr/bin/env bash
# Client updates with the real programs: BramixServer and BramixClient installed by scripts/install.sh
# into fresh directories and run as services under the stand-in service manager (its state in a fresh
# BRAMIX_PLATFORM_ROOT), Swaplet, and the console's forced push (bramix-consolescan --push), all inside
# a network namespace made here (lo, with 198.51.100.1/24 for the console's scan): nothing reaches the
# machine's own interfaces.
#
#   bench/update/run.sh <build dir> [forced [tries] | twofile | consolekill [rounds] | drip |
#                                    agentkill [rounds] | truncated | renamefail | hostile [tries] |
#                                    alwaysfails [seconds] | libonly | swapletkill | notstartable]...
#   (forced and twofile by default)
#
# forced: a client of the next version with ~150 MiB of trailing bytes is published, and pushed by the
#   console while the agent starts, so that the agent's own update check is served the same file at the
#   same time. Per try: which roads reached the agent (the server's update log, the console's answer),
#   whether the file in place at the end is the whole new client, the old one or neither, and the
#   seconds until the agent listens again. 5 tries by default.
# twofile: the query library and then a client of the next version published as one update; the agent
#   starts. After 60 s: whether both files are the new ones, whether the agent runs, how many times it
#   started and how many runs of Swaplet there were.
# The steps below push with the console of the build given (bramix-consolescan --push): consolekill
# and renamefail a three-file update (the library and the client with trailing bytes, and a data file
# "packages.dat" the old installation also has; a console that pushes one file only makes them say so
# and skip), the others the client alone. Each round starts from the old set with the agent running
# and no offer on the server.
# consolekill: the console is killed (kill -9) at a random moment of the push (from its first update
#   file in the client directory to the time Swaplet ran after it in an unkilled round, plus 100 ms),
#   20 rounds by default. Per round: each file old, new or cut, update files left, whether the agent
#   runs and listens; at the end, how many rounds ended with a mixed or cut set or no agent.
# drip: a peer connected to the agent port sends one byte every 20 s, first as the head of a command
#   (the head never completes), then as the payload of a file push whose head came whole. 25 s into
#   each drip: the milliseconds the console's scan (its identity request; the client unlisted first,
#   so that "found 1" says it was answered) and its push take, what they give, and whether the
#   agent's event log says it cut a push as too slow.
# agentkill: a ~150 MiB client pushed over the namespace's loopback slowed to 400 Mbit/s, the agent
#   killed (kill -9) 0-2.5 s after its update file appeared, 20 rounds by default (a round whose push
#   had ended whole, Swaplet running, is told apart and not counted): update files left after the
#   kill, and after the agent's next start (counted once it listens; the console's offer withdrawn
#   first, so that the agent's own update check brings nothing).
# truncated: the published client is cut to 10 MiB while the console pushes it: the console's answer,
#   the client file in place (old, new or cut), whether the agent runs.
# renamefail: first a directory stands at the data file's name with a file in it (Swaplet refuses it
#   before any rename), then the data file is in place and its rename fails after the library's is
#   done (BRAMIX_TEST_SWAPLET_FAULT=rename-2 in the agent's environment): which files are old, whether
#   the agent runs, and the seconds from the console's answer until it listens again (Swaplet waits
#   5 s before it starts).
# hostile: a peer pushes a file announced as 1 GiB at 66 KiB every 10 s (6.6 KiB each second, just
#   above the agent's least pace), and, once its update file is there, 20 further peers each send a
#   request's head one byte a second (a head that never completes), connecting again at once when the
#   agent closes them. 30 s in (and whether the slow push is still under way then and before the
#   console's push): the
#   console's scan, 10 tries by default (the client unlisted before each, so that "found 1" says its
#   identity request was answered), counted when it found the agent within 5 s; then the console's
#   push: its milliseconds and answer, and the seconds until the new client is in place (goal: 60).
# alwaysfails: a three-file update that can never be put in place (a directory with a file in it
#   stands at the data file's name) published on the server for 150 s by default, the agent started:
#   how many times Swaplet ran and the agent started, in how many one-second samples the agent port
#   took a connection, how many of the console's scans (one every 15 s, the client unlisted first)
#   found the agent, and the event log's lines on why the update was not installed.
# libonly: a new library alone published (the client keeps its version text, so the server offers it
#   at every check), the agent started. After 60 s: whether the library is the new one, how many times
#   Swaplet ran and the agent started.
# swapletkill: Swaplet killed (kill -9 by itself, BRAMIX_TEST_SWAPLET_FAULT=kill-<n> in the agent's
#   environment) before each link, rename or unlink of a three-file installation (steps 1-10), and of
#   its roll-back after the client's rename failed (rename-3, steps 6-10); the console's offer
#   withdrawn, the client started. Per step: the set (old, new, mixed or cut), files missing, kept
#   copies ("*.swaplet-*") and update files left, whether the agent runs and listens. Only a build
#   whose Swaplet knows the kill seam is measured.
# notstartable: Swaplet's execute bit taken away, then the console pushes the three-file update (its
#   offer withdrawn at once). 30 s after the console's answer: whether the agent runs and listens,
#   whether the console's scan finds it, update files left, and the event log's line on why.
set -euo pipefail
build=$(cd "${1:?usage: run.sh <build dir> [step]... (see the top of this file)}" && pwd)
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
    trap 'teardown' EXIT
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
    trap - EXIT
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

# --- three-file pushes ---------------------------------------------------------------------------
set_names=(libInquix.so packages.dat BramixClient)

# The old set (with packages.dat) saved aside, the new set published, the server's offer-less
# uplist.xml kept, the agent running.
three_setup() { # <client trailing MiB>
    setup
    head -c $((4 * 1024 * 1024)) /dev/urandom >"$dir/client/packages.dat"
    mkdir -p "$dir/old"
    local f
    for f in "${set_names[@]}"; do cp -p "$dir/client/$f" "$dir/old/$f"; done
    head -c $((16 * 1024 * 1024)) /dev/urandom | cat "$dir/client/libInquix.so" - >"$dir/updates/libInquix.so"
    head -c $((8 * 1024 * 1024)) /dev/urandom >"$dir/updates/packages.dat"
    new_client "$1" "$dir/updates/BramixClient"
    cp "$dir/server/uplist.xml" "$dir/uplist.plain"
    (cd "$dir/client" && ./BramixClient >/dev/null)
    wait_for 60 port_open 2211
}
# Only a console that knows "--push <file>... <version>" pushes several files (an older one scans).
can_push_many() { grep -aqF -- '--push <file>... <version>' "$build/tests/bin/bramix-consolescan"; }
# The console itself, not a shell around it: callers run it in the background (its pid is $!, to kill)
# or in $( ).
push_set() { cd "$dir/server" && exec ./bramix-consolescan --push "${@/#/$dir/updates/}" "$new_version"; }
pids_of() { # <program path>: processes running it
    local p exe
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null) || continue
        [ "$exe" = "$1" ] && echo "${p#/proc/}"
    done
    true
}
temps() { find "$dir/client" -maxdepth 1 -name '*.temp*' | wc -l; }
temps_appear() { [ "$(temps)" -gt 0 ]; }
no_swaplet() { [ -z "$(pids_of "$dir/client/Swaplet")" ]; }
agent_up() { client_running && port_open 2211; }
file_state() { # <name>
    if cmp -s "$dir/client/$1" "$dir/updates/$1"; then echo new
    elif cmp -s "$dir/client/$1" "$dir/old/$1"; then echo old
    else echo cut; fi
}
set_state() { # sets $state ("lib/data/client" states) and $kind: old, new, mixed or cut
    local f st out="" olds=0 news=0 cuts=0
    for f in "${set_names[@]}"; do
        st=$(file_state "$f")
        out="$out${out:+/}$st"
        case $st in old) olds=$((olds + 1)) ;; new) news=$((news + 1)) ;; *) cuts=$((cuts + 1)) ;; esac
    done
    if [ $cuts -gt 0 ]; then kind=cut; elif [ $news -eq 0 ]; then kind=old; elif [ $olds -eq 0 ]; then kind=new; else kind=mixed; fi
    state=$out
}
# Swaplet done (or never run), then the agent back: seconds waited, or "never".
settle() {
    local t0=$SECONDS
    sleep 2
    wait_for 90 no_swaplet || true
    wait_for 60 agent_up || { echo never; return; }
    sleep 1
    wait_for 90 no_swaplet || true
    wait_for 60 agent_up && echo $((SECONDS - t0)) || echo never
}
# Back to the old set with no offer: agent stopped, old files in place, agent started.
restore_old() {
    "$dir/client/BramixClient" -t >/dev/null 2>&1 || true
    wait_for 60 eval '! client_running' || true
    wait_for 60 no_swaplet || true
    local f
    for f in "${set_names[@]}"; do rm -rf "$dir/client/$f"; cp -p "$dir/old/$f" "$dir/client/$f"; done
    cp "$dir/uplist.plain" "$dir/server/uplist.xml"
    (cd "$dir/client" && ./BramixClient >/dev/null) || true
    wait_for 60 port_open 2211 || true
}
ms_now() { date +%s%3N; }
wait_fast() { # <seconds> <command...>: as wait_for, looking every 10 ms
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.01
    done
}
swaplet_runs_now() { ! no_swaplet; }

consolekill() {
    local rounds=${1:-20} r bad=0 t_first t_end d console ms left back state kind
    echo "console killed at random moments of a three-file push, $rounds rounds"
    if ! can_push_many; then echo "  skipped: this build's console pushes one file only"; return; fi
    three_setup 64
    # An unkilled round: how long the push runs once its first file reaches the client directory.
    push_set "${set_names[@]}" >/dev/null 2>&1 &
    console=$!
    wait_fast 60 temps_appear || true
    t_first=$(ms_now)
    wait_fast 60 swaplet_runs_now || true
    t_end=$(ms_now)
    wait "$console" || true
    d=$((t_end - t_first + 100))
    back=$(settle)
    set_state
    echo "  unkilled push: $state after $back s; ${d} ms from its first update file to Swaplet (with 100 ms added)"
    for r in $(seq 1 "$rounds"); do
        restore_old
        push_set "${set_names[@]}" >/dev/null 2>&1 &
        console=$!
        wait_fast 60 temps_appear || true
        ms=$((RANDOM % d))
        sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
        kill -9 "$console" 2>/dev/null || true
        wait "$console" 2>/dev/null || true
        back=$(settle)
        set_state
        left=$(temps)
        [ "$kind" = old ] || [ "$kind" = new ] || bad=$((bad + 1))
        [ "$back" != never ] || bad=$((bad + 1))
        echo "  round $r: killed ${ms} ms after the first file came; set $state ($kind); update files left $left; agent back after $back s"
    done
    echo "  $bad of $rounds rounds with a mixed or cut set or no agent"
    teardown
}

# One byte every 20 s from a peer on the agent port, in the background; $dripper its pid.
drip() {
    local variant
    echo "a peer dripping one byte every 20 s at the agent port"
    three_setup 1
    for variant in head payload; do
        # head: the command's head itself, byte by byte. payload: a file push's head whole, then its
        # payload byte by byte.
        VARIANT=$variant perl -MIO::Socket::INET -e '
            $| = 1;
            my $s = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => 2211) or die "connect: $!";
            my $h = "SWAPLETFILE:drip.bin:";
            my $head = pack("Nn", 1048576 + length($h) + 6, length($h)) . $h;
            if ($ENV{VARIANT} eq "payload") { print $s $head or exit 0; $head = "x" x 1048576 }
            for my $c (split //, $head) { print $s $c or exit 0; sleep 20 }' 2>/dev/null &
        local dripper=$! t0 out found rc
        sleep 25
        # Not listed any more, so that the scan shows whether the agent answered its identity request.
        cp "$stage/list.xml" "$dir/server/list.xml"
        t0=$(ms_now)
        out=$( (cd "$dir/server" && ./bramix-consolescan) 2>&1 >/dev/null || true)
        found=$(echo "$out" | sed -n 's/.*scaned,found \([0-9]*\).*/\1/p' | tail -1)
        echo "  $variant drip: the console's scan took $(($(ms_now) - t0)) ms and found ${found:-?} client(s)"
        t0=$(ms_now)
        out=$(push_set BramixClient 2>/dev/null) && rc=0 || rc=$?
        echo "  $variant drip: the console's push took $(($(ms_now) - t0)) ms: \"$out\" (exit $rc); the agent's event log on the slow push: $(grep -c 'too slow' "$BRAMIX_PLATFORM_ROOT/eventlog.txt" || true) line(s)"
        kill "$dripper" 2>/dev/null || true
        wait "$dripper" 2>/dev/null || true
        settle >/dev/null
        restore_old
    done
    teardown
}

agentkill() {
    local rounds=${1:-20} r console ms after_kill after_start pid bad=0
    echo "agent killed at random moments of a ~150 MiB push, $rounds rounds"
    three_setup 150
    # The namespace's loopback slowed to 400 Mbit/s, so that the push lasts some 3 s to kill it in.
    tc qdisc add dev lo root tbf rate 400mbit burst 256kb latency 50ms
    for r in $(seq 1 "$rounds"); do
        push_set BramixClient >/dev/null 2>&1 &
        console=$!
        wait_fast 60 temps_appear || true
        ms=$((RANDOM % 2500))
        sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
        for pid in $(pids_of "$dir/client/BramixClient"); do kill -9 "$pid" 2>/dev/null || true; done
        wait "$console" 2>/dev/null || true
        after_kill="$(temps) ($(find "$dir/client" -maxdepth 1 -name '*.temp*' -printf '%s\n' | awk '{ s += $1 } END { printf "%d", s / 1048576 }') MiB)"
        if swaplet_runs_now; then
            # Too late: the push had ended whole and the agent had handed it to Swaplet.
            settle >/dev/null
            echo "  round $r: killed ${ms} ms after its update file came, after the push had ended (Swaplet ran); update files left once the agent is back: $(temps)"
        else
            wait_for 30 eval '! client_running' || true
            # No offer, so that the server's answer to the agent's update check brings no new file.
            cp "$dir/uplist.plain" "$dir/server/uplist.xml"
            (cd "$dir/client" && ./BramixClient >/dev/null) || true
            wait_for 60 port_open 2211 || true
            after_start="$(temps)$(find "$dir/client" -maxdepth 1 -name '*.temp*' -printf ' %f')"
            [ "${after_start%% *}" -eq 0 ] || bad=$((bad + 1))
            echo "  round $r: killed ${ms} ms after its update file came; update files left $after_kill, after the next start $after_start"
        fi
        restore_old
        # Each round's kill is timed from its own first update file.
        find "$dir/client" -maxdepth 1 -name '*.temp*' -delete
    done
    echo "  $bad of $rounds rounds with update files left after the next start"
    tc qdisc del dev lo root
    teardown
}

truncated() {
    local console out rc
    echo "the published client cut to 10 MiB while the console pushes it"
    three_setup 150
    cp "$dir/updates/BramixClient" "$dir/new.full"
    out=$(mktemp)
    push_set BramixClient >"$out" 2>/dev/null &
    console=$!
    wait_fast 60 temps_appear || true
    truncate -s $((10 * 1024 * 1024)) "$dir/updates/BramixClient"
    wait "$console" && rc=0 || rc=$?
    local back
    back=$(settle)
    local st=old
    if cmp -s "$dir/client/BramixClient" "$dir/new.full"; then st=new; elif ! cmp -s "$dir/client/BramixClient" "$dir/old/BramixClient"; then st=cut; fi
    echo "  console: \"$(cat "$out")\" (exit $rc); client in place: $st; agent back after $back s; update files left $(temps)"
    rm -f "$out"
    teardown
}

renamefail() {
    local out rc t0 back
    echo "Swaplet's rename of the data file fails after the library's is done"
    if ! can_push_many; then echo "  skipped: this build's console pushes one file only"; return; fi
    three_setup 1
    rm -f "$dir/client/packages.dat" "$dir/old/packages.dat"
    mkdir -p "$dir/client/packages.dat" "$dir/old/packages.dat"
    echo in the way >"$dir/client/packages.dat/x"
    echo in the way >"$dir/old/packages.dat/x"
    out=$(push_set "${set_names[@]}" 2>/dev/null) && rc=0 || rc=$?
    t0=$SECONDS
    sleep 1
    wait_for 90 no_swaplet || true
    wait_for 60 agent_up && back=$((SECONDS - t0)) || back=never
    local lib cl
    lib=$(file_state libInquix.so)
    cl=$(file_state BramixClient)
    echo "  console: \"$out\" (exit $rc); library $lib, client $cl, directory in the way $([ -f "$dir/client/packages.dat/x" ] && echo kept || echo gone);" \
        "agent listening $back s after the console's answer; Swaplet's last lines: $(tail -n 2 "$dir/client/updateLog.log" 2>/dev/null | tr '\n' '|')"
    # The same with the data file in place, its rename failing as a busy file's would (the test seam
    # of Swaplet, handed on from the agent's environment): the library is in place by then.
    echo "Swaplet's second rename fails (BRAMIX_TEST_SWAPLET_FAULT=rename-2)"
    "$dir/client/BramixClient" -t >/dev/null 2>&1 || true
    wait_for 60 eval '! client_running' || true
    rm -rf "$dir/client/packages.dat" "$dir/old/packages.dat"
    head -c $((4 * 1024 * 1024)) /dev/urandom >"$dir/old/packages.dat"
    cp -p "$dir/old/packages.dat" "$dir/client/packages.dat"
    (cd "$dir/client" && BRAMIX_TEST_SWAPLET_FAULT=rename-2 ./BramixClient >/dev/null) || true
    wait_for 60 port_open 2211 || true
    out=$(push_set "${set_names[@]}" 2>/dev/null) && rc=0 || rc=$?
    t0=$SECONDS
    # The console published the set on the server too: withdrawn before the old client starts again,
    # or its update check would fetch it and fail the same way, again and again.
    cp "$dir/uplist.plain" "$dir/server/uplist.xml"
    sleep 1
    wait_for 90 no_swaplet || true
    wait_for 60 agent_up && back=$((SECONDS - t0)) || back=never
    local state kind
    set_state
    echo "  console: \"$out\" (exit $rc); set $state ($kind); update files left $(temps);" \
        "agent listening $back s after the console's answer; Swaplet's last lines: $(tail -n 2 "$dir/client/updateLog.log" 2>/dev/null | tr '\n' '|')"
    teardown
}

slow_push_under_way() { [ -n "$(find "$dir/client" -maxdepth 1 -name 'slow.bin.temp*')" ]; }
# One peer pushing slowly and 20 dripping heads, in the background; their pids in $hostile_pids.
hostile_peers() {
    hostile_pids=()
    perl -MIO::Socket::INET -e '
        $| = 1;
        my $s = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => 2211) or die "connect: $!";
        my $h = "SWAPLETFILE:slow.bin:";
        print $s pack("Nn", 1073741824 + length($h) + 6, length($h)) . $h or exit 0;
        for (;;) { print $s "x" x 6758 or exit 0; sleep 1 }' 2>/dev/null &
    hostile_pids+=($!)
    # The push under way first: a connection that comes before its head was read could end it.
    wait_fast 30 slow_push_under_way || true
    local i
    for i in $(seq 1 20); do
        perl -MIO::Socket::INET -e '
            my $h = "getUUID:198.51.100.66" . (" " x 200);
            my $head = pack("Nn", length($h) + 6, length($h)) . $h;
            $SIG{PIPE} = "IGNORE";
            for (;;) {
                my $s = IO::Socket::INET->new(PeerAddr => "127.0.0.1", PeerPort => 2211) or do { sleep 1; next };
                for my $c (split //, $head) { last unless syswrite($s, $c); sleep 1 }
                close $s;
            }' 2>/dev/null &
        hostile_pids+=($!)
    done
}

hostile() {
    local tries=${1:-10} t out found ms answered=0 t0 rc p times=""
    echo "a push announced as 1 GiB at 66 KiB every 10 s and 20 peers dripping request heads at the agent port"
    three_setup 1
    hostile_peers
    sleep 30
    slow_push_under_way || echo "  the slow push is NOT under way"
    for t in $(seq 1 "$tries"); do
        cp "$stage/list.xml" "$dir/server/list.xml"
        t0=$(ms_now)
        out=$( (cd "$dir/server" && ./bramix-consolescan) 2>&1 >/dev/null || true)
        ms=$(($(ms_now) - t0))
        found=$(echo "$out" | sed -n 's/.*scaned,found \([0-9]*\).*/\1/p' | tail -1)
        [ "${found:-0}" -ge 1 ] && [ "$ms" -le 5000 ] && answered=$((answered + 1))
        times="$times ${ms}ms/${found:-?}"
        sleep 1
    done
    echo "  scans (time/found):$times"
    echo "  $answered of $tries identity requests answered within 5 s"
    slow_push_under_way && echo "  the slow push is under way" || echo "  the slow push is NOT under way any more"
    t0=$(ms_now)
    out=$(push_set BramixClient 2>/dev/null) && rc=0 || rc=$?
    echo "  the console's push took $(($(ms_now) - t0)) ms: \"$out\" (exit $rc)"
    if wait_for 120 cmp -s "$dir/client/BramixClient" "$dir/updates/BramixClient"; then
        echo "  new client in place $((($(ms_now) - t0) / 1000)) s after the push began"
    else
        echo "  new client NOT in place 120 s after the push began"
    fi
    for p in "${hostile_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${hostile_pids[@]}"; do wait "$p" 2>/dev/null || true; done
    teardown
}

# The console's scan of the namespace's subnet, the client unlisted first: how many clients it found
# (1 when the agent answered its identity request).
scan_found() {
    cp "$stage/list.xml" "$dir/server/list.xml"
    (cd "$dir/server" && ./bramix-consolescan) 2>&1 >/dev/null | sed -n 's/.*scaned,found \([0-9]*\).*/\1/p' | tail -1
}
# The agent's event-log lines on updates it did not install, joined by "|".
not_installed_lines() { grep -o 'update not installed[^|]*' "$BRAMIX_PLATFORM_ROOT/eventlog.txt" 2>/dev/null | sort | uniq -c | sed 's/^ *//' | tr '\n' '|' || true; }

alwaysfails() {
    local seconds=${1:-150} before t_end open=0 samples=0 scans=0 found=0 next_scan f
    echo "an update that can never be put in place, published for $seconds s"
    if ! can_push_many; then echo "  skipped: this build's console pushes one file only"; return; fi
    three_setup 1
    "$dir/client/BramixClient" -t >/dev/null 2>&1 || true
    wait_for 60 eval '! client_running' || true
    rm -f "$dir/client/packages.dat"
    mkdir -p "$dir/client/packages.dat"
    echo in the way >"$dir/client/packages.dat/x"
    offer "${set_names[@]/#/$dir/updates/}"
    before=$(starts)
    (cd "$dir/client" && ./BramixClient >/dev/null) || true
    t_end=$((SECONDS + seconds))
    next_scan=$((SECONDS + 15))
    while [ $SECONDS -lt $t_end ]; do
        samples=$((samples + 1))
        port_open 2211 && open=$((open + 1))
        if [ $SECONDS -ge $next_scan ]; then
            scans=$((scans + 1))
            f=$(scan_found)
            [ "${f:-0}" -ge 1 ] && found=$((found + 1))
            next_scan=$((SECONDS + 15))
        fi
        sleep 1
    done
    cp "$dir/uplist.plain" "$dir/server/uplist.xml"
    echo "  in $seconds s: Swaplet runs $(swaplet_runs), agent starts $(($(starts) - before)); agent port open in $open of $samples samples;" \
        "scans finding the agent $found of $scans; server records $(grep -c '<record>' "$dir/server/updateLog.xml" || true);" \
        "update files left $(temps); event log: $(not_installed_lines)"
    teardown
}

libonly() {
    local before lib
    echo "a library-only update (the client's version text unchanged)"
    setup
    head -c 4096 /dev/urandom | cat "$dir/client/libInquix.so" - >"$dir/updates/libInquix.so"
    offer "$dir/updates/libInquix.so"
    before=$(starts)
    (cd "$dir/client" && ./BramixClient >/dev/null)
    sleep 60
    lib=old
    cmp -s "$dir/client/libInquix.so" "$dir/updates/libInquix.so" && lib=new
    echo "  after 60 s: library $lib, agent $(client_running && echo runs || echo 'does not run'); starts $(($(starts) - before))," \
        "Swaplet runs $(swaplet_runs), pushes recorded by the server $(grep -c '<record>' "$dir/server/updateLog.xml" || true);" \
        "event log: $(grep -c 'is in place already' "$BRAMIX_PLATFORM_ROOT/eventlog.txt" || true) line(s) on a set in place"
    teardown
}

swapletkill() {
    local fault bad=0 rounds=0 state kind missing kept left up
    echo "Swaplet killed before each step of a three-file installation and of its roll-back"
    if ! can_push_many; then echo "  skipped: this build's console pushes one file only"; return; fi
    if ! grep -aqF 'kill-' "$stage/Swaplet"; then echo "  skipped: this build's Swaplet has no kill seam"; return; fi
    three_setup 1
    for fault in kill-{1..10} rename-3,kill-{6..10}; do
        rounds=$((rounds + 1))
        "$dir/client/BramixClient" -t >/dev/null 2>&1 || true
        wait_for 60 eval '! client_running' || true
        (cd "$dir/client" && BRAMIX_TEST_SWAPLET_FAULT=$fault ./BramixClient >/dev/null) || true
        wait_for 60 port_open 2211 || true
        (push_set "${set_names[@]}") >/dev/null 2>&1 || true
        cp "$dir/uplist.plain" "$dir/server/uplist.xml"
        sleep 2
        wait_for 90 no_swaplet || true
        # Killed before it started the client: the agent is down until started.
        (cd "$dir/client" && ./BramixClient >/dev/null) || true
        wait_for 60 agent_up && up=yes || up=no
        sleep 1
        set_state
        missing=0
        for f in "${set_names[@]}"; do [ -f "$dir/client/$f" ] || missing=$((missing + 1)); done
        kept=$(find "$dir/client" -maxdepth 1 -name '*.swaplet-*' | wc -l)
        left=$(temps)
        [ "$kind" = old ] || [ "$kind" = new ] || bad=$((bad + 1))
        [ "$missing" -eq 0 ] && [ "$kept" -eq 0 ] && [ "$up" = yes ] || bad=$((bad + 1))
        echo "  $fault: set $state ($kind); missing $missing; kept copies $kept; update files $left; agent up $up;" \
            "$(grep -o 'an update installation cut short[^|]*' "$BRAMIX_PLATFORM_ROOT/eventlog.txt" | tail -1)"
        restore_old
    done
    echo "  $bad faults in $rounds rounds (a mixed or cut set, a missing file, a kept copy, no agent)"
    teardown
}

notstartable() {
    local out rc t0 up found
    echo "Swaplet cannot be started (its execute bit taken away), the console pushes a three-file update"
    if ! can_push_many; then echo "  skipped: this build's console pushes one file only"; return; fi
    three_setup 1
    chmod a-x "$dir/client/Swaplet"
    out=$(push_set "${set_names[@]}" 2>/dev/null) && rc=0 || rc=$?
    cp "$dir/uplist.plain" "$dir/server/uplist.xml"
    t0=$SECONDS
    sleep 30
    agent_up && up="runs and listens" || up="does not run or listen"
    found=$(scan_found)
    local state kind
    set_state
    echo "  console: \"$out\" (exit $rc); 30 s later the agent $up, the scan found ${found:-0}; set $state;" \
        "update files left $(temps); event log: $(not_installed_lines)"
    chmod a+x "$dir/client/Swaplet"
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
    consolekill | agentkill | hostile | alwaysfails)
        if [[ "${steps[$((i + 1))]:-}" =~ ^[0-9]+$ ]]; then
            "${steps[$i]}" "${steps[$((i + 1))]}"
            i=$((i + 1))
        else
            "${steps[$i]}"
        fi
        ;;
    drip | truncated | renamefail | libonly | swapletkill | notstartable) "${steps[$i]}" ;;
    *) echo "unknown step ${steps[$i]}" >&2 ;;
    esac
    i=$((i + 1))
done
