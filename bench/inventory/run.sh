#!/bin/bash
# The agent's inventory step over a made-up machine of many packages, two builds side by side,
# alternating: seconds from the console run's start to "service binding ok!".
#   bench/inventory/run.sh <before stage/bin> <after stage/bin> [rounds]
# 1. 20,000 packages, all in a new version (40,000 records in one pass).
# 2. 100,000 packages, the start of each build over a set.xml the before build wrote.
# Each agent runs in a network namespace of its own (it listens on 2211) and is killed afterwards.
set -e
BEFORE=$(realpath "$1"); AFTER=$(realpath "$2"); ROUNDS=${3:-3}
WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

machine() { # root count version
    python3 - "$@" <<'PY'
import sys, os
root, n, version = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(root + "/var/lib/dpkg", exist_ok=True)
with open(root + "/var/lib/dpkg/status", "w") as f:
    f.write("Package: dpkg\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.21.22\n"
            "Description: Debian package management system\n\n")
    for i in range(n):
        f.write(f"Package: pkg{i:06d}\nStatus: install ok installed\nArchitecture: amd64\nVersion: {version}\n"
                f"Maintainer: Someone <s@example.org>\nDescription: package number {i}\n\n")
PY
}

bound() { # how many times the event log of state dir $1 says the agent listens
    local n; n=$(grep -c "service binding ok" "$1/eventlog.txt" 2>/dev/null) || true
    echo "${n:-0}"
}

start() { # bin work root: prints the seconds to "service binding ok!"
    local bin=$1 work=$2 root=$3 app=$2/app state=$2/platform
    mkdir -p "$app" "$state"
    for f in BramixClient libadvapi32.so libbramixcom.so libbramixwmi.so libInquix.so; do
        [ -e "$app/$f" ] || cp "$bin/$f" "$app/"
    done
    [ -e "$app/set.xml" ] || cp "$bin/set.xml" "$app/"
    export BRAMIX_PLATFORM_ROOT=$state BRAMIX_WMI_ROOT=$root
    [ -e "$work/registered" ] || { "$bin/bramix-regsvr" "$app/libInquix.so" >/dev/null && touch "$work/registered"; }
    local before; before=$(bound "$state")
    local t0; t0=$(date +%s.%N)
    unshare -rn "$app/BramixClient" -e >/dev/null 2>&1 &
    local pid=$!
    until [ "$(bound "$state")" -gt "$before" ]; do
        kill -0 $pid 2>/dev/null || { echo "agent ended early" >&2; return 1; }
        sleep 0.05
    done
    local t1; t1=$(date +%s.%N)
    kill $pid; wait $pid 2>/dev/null || true
    echo "$t1 - $t0" | bc
}

machine m20-v1 20000 1.0; machine m20-v2 20000 2.0; machine m100 100000 1.0
for v in before after; do
    bin=$BEFORE; [ $v = after ] && bin=$AFTER
    start "$bin" w20-$v m20-v1 >/dev/null; cp w20-$v/app/set.xml set20-$v.xml
done
start "$BEFORE" w100-prep m100 >/dev/null; cp w100-prep/app/set.xml set100.xml

echo "round build 20000-all-changed-s 100000-first-start-s load"
for round in $(seq "$ROUNDS"); do
    for v in before after; do
        bin=$BEFORE; [ $v = after ] && bin=$AFTER
        cp set20-$v.xml w20-$v/app/set.xml
        a=$(start "$bin" w20-$v m20-v2)
        rm -rf w100-$v; mkdir -p w100-$v/app; cp set100.xml w100-$v/app/set.xml
        b=$(start "$bin" w100-$v m100)
        echo "$round $v $a $b $(cut -d' ' -f1 /proc/loadavg)"
    done
done
