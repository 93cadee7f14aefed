#!/usr/bin/env bash
# Times the console's scan and forced push, each inside network namespaces made here (a user
# namespace maps us to root inside); nothing reaches the machine's own interfaces.
#
#   bench/scan/run.sh <build dir> [--console <build dir>] [step...]
#       steps: bridge list push hostile installed mix installed-tmpfs mix-tmpfs installed-full fill
#       attack-claim attack-lure attack-pace attack-under attack-honest attack-honest-tmpfs slow
#       many-honest many-honest-tmpfs stall-tmpfs attack-slow-tmpfs attack-18k-store10g fill-store4g
#       stall-long; all by default. --console takes the
#       console (BramixAdmin, its files and bramix-consolescan) of the installed and mix steps from
#       another build, to compare two builds against the same agents: run both, alternating.
#
# 1. A /24 with 20 agents: the console's namespace holds a bridge with 198.51.100.1/24; a second
#    namespace, joined to the bridge by a veth pair, holds 198.51.100.2-21 with one fake agent each.
#    The other 234 hosts are absent: their probes take the real 1000 ms connect wait.
# 2. 254 new clients into a list of 10,000: lo with 198.51.100.1/24 (the whole /24 answers locally),
#    fake agents on .1-.254, one on the console's own address; .255 is the broadcast address, which
#    no TCP connection reaches.
# 3. A forced push of 5 MiB to 1,000 fake agents on 127.0.1.1 and on (127/8 answers locally).
# 4. Hostile answers: lo with 198.51.100.1/24; 24 agents on .2-.25 each answering a real inventory of
#    just under 16 MiB (about 70,000 rows), one on .26 answering one block of 8.4 million "$", all at
#    once (BRAMIX_BENCH_HOSTILE_AGENTS and BRAMIX_BENCH_HOSTILE_MODE, e.g. real16, change the mix). The
#    console's peak RSS, and whether every listed client has a file that parses.
# 5. installed: the agents of step 4, scanned by the console as installed: scripts/install.sh admin
#    into a fresh directory, and bramix-consolescan started there, on every core and then on two,
#    with no variables set. Time to the console's end (and to the scan's, as it says it), peak RSS of
#    its process, agents found, and whether every agent is listed with a file that parses.
# 6. mix: as 5, with 12 agents that announce a 16 MiB answer and then send a byte every 20 s, 12 that
#    send 15 MiB of one at once and then a byte every 20 s, 24 with real 16 MiB answers and 20
#    ordinary ones (.2-.69). The slow ones end when the console cuts them (at the probes' deadline,
#    120 s, where it does not). installed and mix also say the most the console held in unlinked
#    temporary files at once, and how many message boxes it showed (an answer it could not keep is one).
# 7. installed-tmpfs, mix-tmpfs: as 5 and 6 with TMPDIR a tmpfs of 128 MiB mounted in this script's
#    own mount namespace (never the machine's /tmp), with how much of it was used at most;
#    installed-full: as 5 with a tmpfs of 1 MiB, where no answer fits (all are kept in memory).
# 8. One client file filled from each kind of 16 MiB answer, without the network.
# 9. attack-claim, attack-lure, attack-pace, attack-under: as 5, with TMPDIR a tmpfs of 256 MiB (how
#    much of it was used at most, and its free space), against 200 hostile agents of one kind on
#    .2-.201, ahead of 24 honest agents answering a real 16 MiB inventory (.202-.225) and 20 ordinary
#    ones (.226-.245), all answering 1 s after the request (real16late, shortlate). The hostile ones:
#    claim announces a 16 MiB answer and sends 100 bytes of it, then nothing; lure sends all but its
#    last 575 KiB at once, then 5 KiB every second; pace all but 575 KiB, then 16 KiB every 5 s; under
#    all but 1 MiB, then 64 KiB every 250 ms (see bench_scan_agents). Besides 5's figures, when the
#    last honest agent was listed (consolescan's "listed ... after <ms> ms"), how many of the 44 are
#    listed, with a file that parses, and which are not.
# 9a. attack-honest: as 5 (TMPDIR as the environment has it), against 200 hostile agents that send a
#    16 MiB answer at 1 MiB/s from the start, all but its last KiB (pace1m), ahead of 8 honest agents
#    sending a real 16 MiB answer at that pace (slow1mlate) and 20 ordinary ones (shortlate5), both 5 s
#    after the request; attack-honest-tmpfs the same with TMPDIR a tmpfs of 128 MiB.
# 10. slow: as 5, against three honest agents alone whose real answers of 16, 4 and 1 MiB come at
#    100 KiB/s from the start: whether each is listed, with a file that parses, and when.
# 11. many-honest: as 5 (TMPDIR as the environment has it), against 120 honest agents sending a real
#    16 MiB answer at 1 MiB/s, 5 s after the request (slow1mlate); many-honest-tmpfs the same with
#    TMPDIR a tmpfs of 256 MiB. stall-tmpfs: 24 such agents that also send nothing for 2 s after every
#    4 MiB (stall1mlate) and 20 ordinary ones 5 s late (shortlate5), TMPDIR a tmpfs of 128 MiB.
#    attack-slow-tmpfs: as attack-honest, with the 8 honest large answers at 200 KiB/s (slow200klate)
#    and TMPDIR a tmpfs of 256 MiB.
# 12. The store's own disk small (its directory a tmpfs of the size given, mounted in this script's
#    mount namespace; a tmpfs only takes the memory written to it), with how many honest agents are
#    listed and when the last one was: attack-18k-store10g: a store of 10 GiB, 150 hostile agents that
#    announce a real16 answer and send it at 18 KiB/s (pace18k) ahead of 10 small and 10 real16 honest
#    agents answering 3 or 5 s late (shortlate3, shortlate5, slow1mlate3, slow1mlate; goal: 20 of 20,
#    the last within 120 s). fill-store4g: a store of 4 GiB, 120 slow1mlate agents, while another
#    program fills the store's disk to 10 MiB free from 40 s to 72 s after the console starts (goal:
#    120 of 120; BRAMIX_BENCH_FILL="<from s> <to s> <MiB left>" fills at other times). stall-long:
#    5 stall40k and 5 stall28s agents, honest answers on a slow link with long stalls (goal: 10 of 10).
# BRAMIX_BENCH_CORES (default "0 2") says on how many cores the installed steps run the console, 0
# for every core.
set -euo pipefail
build=$(cd "${1:?usage: run.sh <build dir> [--console <build dir>] [step...]}" && pwd)
shift
console_build=$build
if [ "${1:-}" = --console ]; then
    console_build=$(cd "${2:?--console needs a build dir}" && pwd)
    shift 2
fi
steps=${*:-bridge list push hostile installed mix installed-tmpfs mix-tmpfs installed-full fill attack-claim attack-lure
attack-pace attack-under attack-honest attack-honest-tmpfs slow many-honest many-honest-tmpfs stall-tmpfs
attack-slow-tmpfs attack-18k-store10g fill-store4g stall-long}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
stage="$build/stage/bin"
export BRAMIX_SCAN_ADDRESS=198.51.100.1/24
export QT_QPA_PLATFORM=offscreen

# The console installed afresh and scanning the agents of bench_scan_agents <arguments>, on every core
# and on two.
scan_installed() {
    ip link set lo up
    ip addr add "$BRAMIX_SCAN_ADDRESS" dev lo
    coproc AGENTS { "$stage/bench_scan_agents" 198.51.100.2 "$@"; }
    read -r ready <&"${AGENTS[0]}"
    echo "agents: $ready ($*); console of $console_build"
    local cores dir tmp
    for cores in ${BRAMIX_BENCH_CORES:-0 2}; do
        dir=$(mktemp -d)
        if [ -n "${BRAMIX_BENCH_STORE_GIB:-}" ]; then
            mount -t tmpfs -o "size=${BRAMIX_BENCH_STORE_GIB}g,mode=0700" tmpfs "$dir"
            echo "    the store on a tmpfs of $BRAMIX_BENCH_STORE_GIB GiB"
        fi
        bash "$top/scripts/install.sh" admin "$dir" "$console_build/stage/bin" >/dev/null
        cp "$console_build/tests/bin/bramix-consolescan" "$dir/"
        if [ $cores = 0 ]; then echo "every core ($(nproc)):"; else echo "$cores cores:"; fi
        if [ -n "${BRAMIX_BENCH_TMPFS_MIB:-}" ]; then
            tmp=$(mktemp -d)
            mount -t tmpfs -o "size=${BRAMIX_BENCH_TMPFS_MIB}m,mode=0700" tmpfs "$tmp"
            echo "    TMPDIR a tmpfs of $BRAMIX_BENCH_TMPFS_MIB MiB"
            echo "    $(TMPDIR=$tmp "$stage/bench_scan" console "$dir" $cores 2>"$dir/scan.err" || true)"
            umount "$tmp"
            rmdir "$tmp"
        else
            local filler=
            if [ -n "${BRAMIX_BENCH_FILL:-}" ]; then
                # Another program takes the store's disk to <MiB> free from <from> s to <to> s.
                read -r from to left <<<"$BRAMIX_BENCH_FILL"
                (
                    sleep "$from"
                    # The console writes meanwhile: tried again until it takes.
                    for _ in $(seq 50); do
                        avail=$(df -B1 --output=avail "$dir" | tail -1)
                        fallocate -l $((avail - left * 1024 * 1024)) "$dir/.filler" 2>/dev/null && break
                        rm -f "$dir/.filler"
                        sleep 0.1
                    done
                    echo "    filler: $(df -B1M --output=avail "$dir" | tail -1 | tr -d ' ') MiB free at ${from} s" >&2
                    sleep $((to - from))
                    rm -f "$dir/.filler"
                ) &
                filler=$!
                echo "    the store's disk filled to $left MiB free from $from s to $to s"
            fi
            echo "    $("$stage/bench_scan" console "$dir" $cores 2>"$dir/scan.err" || true)"
            [ -z "$filler" ] || wait "$filler"
        fi
        sed -n 's/^bramix-consolescan: \(.*scaned,found.*\|scan .*\)/    \1/p' "$dir/scan.err"
        echo "    message boxes: $(grep -c 'message box' "$dir/scan.err" || true)"
        "$stage/bench_scan" files "$dir" --listed "$dir/scan.err" ${BRAMIX_BENCH_FILES_EACH:+--each} \
            198.51.100.2 "$@" | sed 's/^/    /' || true
        if [ -n "${BRAMIX_BENCH_STORE_GIB:-}" ]; then
            umount "$dir"
            rmdir "$dir"
        else
            rm -rf "$dir"
        fi
    done
    exec {AGENTS[1]}>&-
    echo "agents' process: $(cat <&"${AGENTS[0]}")"
}

if [ "${BRAMIX_BENCH_SCAN_STEP:-}" = bridge ]; then
    ip link set lo up
    ip link add br0 type bridge
    ip addr add "$BRAMIX_SCAN_ADDRESS" dev br0
    ip link set br0 up
    ip link add vc type veth peer name vp
    unshare -n sleep 600 &
    peer=$!
    sleep 0.2
    ip link set vp netns "$peer"
    ip link set vc master br0 up
    nsenter -t "$peer" -n sh -c 'ip link set lo up; ip link set vp up
        for i in $(seq 2 21); do ip addr add 198.51.100.$i/24 dev vp; done'
    # The agents' namespace keeps their standard input open until the scan is over.
    coproc AGENTS { nsenter -t "$peer" -n "$stage/bench_scan_agents" 198.51.100.2 20; }
    read -r ready <&"${AGENTS[0]}"
    echo "agents: $ready (in namespace of pid $peer)"
    # ARP first, so that the agents' neighbour entries are not part of the first probe's time.
    "$stage/bench_scan" scan
    "$stage/bench_scan" scan
    exec {AGENTS[1]}>&-
    cat <&"${AGENTS[0]}"
    kill "$peer"
    exit 0
fi
if [ "${BRAMIX_BENCH_SCAN_STEP:-}" = list ]; then
    ip link set lo up
    ip addr add "$BRAMIX_SCAN_ADDRESS" dev lo
    coproc AGENTS { "$stage/bench_scan_agents" 198.51.100.1 254; }
    read -r ready <&"${AGENTS[0]}"
    echo "agents: $ready"
    "$stage/bench_scan" scan 10000
    exec {AGENTS[1]}>&-
    cat <&"${AGENTS[0]}"
    exit 0
fi
if [ "${BRAMIX_BENCH_SCAN_STEP:-}" = push ]; then
    ip link set lo up
    coproc AGENTS { "$stage/bench_scan_agents" 127.0.1.1 1000; }
    read -r ready <&"${AGENTS[0]}"
    echo "agents: $ready"
    "$stage/bench_scan" push 127.0.1.1 1000 5
    exec {AGENTS[1]}>&-
    cat <&"${AGENTS[0]}"
    exit 0
fi

if [ "${BRAMIX_BENCH_SCAN_STEP:-}" = hostile ]; then
    ip link set lo up
    ip addr add "$BRAMIX_SCAN_ADDRESS" dev lo
    coproc AGENTS { "$stage/bench_scan_agents" 198.51.100.2 "${BRAMIX_BENCH_HOSTILE_AGENTS:-25}" \
        "${BRAMIX_BENCH_HOSTILE_MODE:-hostile}"; }
    read -r ready <&"${AGENTS[0]}"
    echo "agents: $ready"
    "$stage/bench_scan" scan || echo "bench_scan: failed ($?)"
    exec {AGENTS[1]}>&-
    cat <&"${AGENTS[0]}"
    exit 0
fi
case "${BRAMIX_BENCH_SCAN_STEP:-}" in
installed-tmpfs | mix-tmpfs) export BRAMIX_BENCH_TMPFS_MIB=128 ;;
installed-full) export BRAMIX_BENCH_TMPFS_MIB=1 ;;
attack-honest | many-honest) ;;
attack-honest-tmpfs | stall-tmpfs) export BRAMIX_BENCH_TMPFS_MIB=128 ;;
many-honest-tmpfs) export BRAMIX_BENCH_TMPFS_MIB=256 ;;
attack-18k-store10g) export BRAMIX_BENCH_STORE_GIB=10 ;;
attack-*) export BRAMIX_BENCH_TMPFS_MIB=256 ;;
slow | stall-long) export BRAMIX_BENCH_FILES_EACH=1 ;;
fill-store4g) export BRAMIX_BENCH_STORE_GIB=4 BRAMIX_BENCH_FILL="${BRAMIX_BENCH_FILL:-40 72 10}" ;;
esac
case "${BRAMIX_BENCH_SCAN_STEP:-}" in
installed | installed-tmpfs | installed-full)
    scan_installed 24 real16 1 dollars
    exit 0
    ;;
mix | mix-tmpfs)
    scan_installed 12 drip16 12 lure16 24 real16 20 short
    exit 0
    ;;
attack-claim | attack-lure | attack-pace | attack-under)
    declare -A attack=([attack-claim]=claim16 [attack-lure]=lure5k [attack-pace]=pace16 [attack-under]=under)
    scan_installed 200 "${attack[$BRAMIX_BENCH_SCAN_STEP]}" 24 real16late 20 shortlate
    exit 0
    ;;
attack-honest | attack-honest-tmpfs)
    scan_installed 200 pace1m 8 slow1mlate 20 shortlate5
    exit 0
    ;;
slow)
    scan_installed 1 slow100k 1 slow100k-4 1 slow100k-1
    exit 0
    ;;
many-honest | many-honest-tmpfs)
    scan_installed 120 slow1mlate
    exit 0
    ;;
stall-tmpfs)
    scan_installed 24 stall1mlate 20 shortlate5
    exit 0
    ;;
attack-slow-tmpfs)
    scan_installed 200 pace1m 8 slow200klate 20 shortlate5
    exit 0
    ;;
attack-18k-store10g)
    scan_installed 150 pace18k 5 shortlate3 5 shortlate5 5 slow1mlate3 5 slow1mlate
    exit 0
    ;;
fill-store4g)
    scan_installed 120 slow1mlate
    exit 0
    ;;
stall-long)
    scan_installed 5 stall40k 5 stall28s
    exit 0
    ;;
esac
if [ "${BRAMIX_BENCH_SCAN_STEP:-}" = fill ]; then
    for kind in real16 dollars carets letters; do "$stage/bench_scan" fill $kind; done
    exit 0
fi

# A mount namespace too, for the tmpfs of the temporary directory steps.
if [ "$(id -u)" -eq 0 ]; then flags=-nm; else flags=-rnm; fi
if ! unshare $flags true 2>/dev/null; then
    echo "no network namespaces here (unshare $flags refused): the scan is never timed in the machine's own" >&2
    exit 1
fi
for step in $steps; do
    echo "=== $step ==="
    BRAMIX_BENCH_SCAN_STEP=$step unshare $flags -- bash "$here/run.sh" "$build" --console "$console_build"
done
