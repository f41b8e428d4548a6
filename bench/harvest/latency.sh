#!/usr/bin/env bash
# The latency benchmark (as root on Debian 12): the multipart yEnc posts of
# run.sh on a local INN 2, fetched through our delay proxy (ql_delay_proxy)
# at round trips of 0, 10 and 50 ms by
#   qlharvest   (one connection; its files checked byte for byte), with its
#               commands pipelined and its decoding overlapped, and with
#               --serial (each command after the reply of the one before),
#   nzbget      (an NZB of the same articles, one and eight connections).
# Prints the proxy's own throughput, then a table of MB/s of file data.
#
#   bench/harvest/latency.sh [MEGABYTES] [RTTS]     (default 100, "0 10 50")
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/lib/common.sh"
MB=${1:-100}
RTTS=${2:-0 10 50}
FILE_MB=20                  # each post: one file of 20 MB ...
PART_LINES=5500             # ... in articles of 5500 yEnc lines of 128 (about 700 KB)

# shellcheck source=bench/harvest/setup.sh
source "$ROOT/bench/harvest/setup.sh"
build_bench_targets qlharvest ql_delay_proxy
make_work_directory latency
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$ROOT/tests/support/peers.sh" stop "$PEERS" >/dev/null 2>&1 || true
    rm -rf "$T"
}
trap cleanup EXIT

ql_say "the delay proxy's own throughput"
"$BUILD/bench/harvest/ql_delay_proxy" --measure 4000 | sed 's/^/  /'

start_inn_with_posts latency
echo "  $articles articles, $((total_bytes / 1024 / 1024)) MB of files"

now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l; }
rate() { echo "scale=1; $total_bytes / 1048576 / $1" | bc -l; }

# A proxy in front of INN with the round trip $1 ms; sets PROXY_PORT.
start_proxy() {
    local out=$T/proxy.$1
    "$BUILD/bench/harvest/ql_delay_proxy" 0 "$QL_INN_SERVER" "$1" >"$out" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 1 100); do
        grep -q '^listening on' "$out" 2>/dev/null && break
        sleep 0.05
    done
    PROXY_PORT=$(sed -n 's/^listening on //p' "$out")
}

# qlharvest through 127.0.0.1:$1 in directory $2, with the options $3...:
# prints its seconds.
run_qlharvest() {
    local P=$1 W=$2
    shift 2
    write_qlharvest_groups "$W" "127.0.0.1:$P"
    local t0 t1
    t0=$(now)
    (cd "$W" && "$BUILD/apps/qlharvest/qlharvest" "$@" >/dev/null)
    t1=$(now)
    for ((f = 1; f <= files; f++)); do
        cmp -s "$T/src/file$f.bin" "$W/out/$GROUP/file$f.bin" || echo "  qlharvest $*: file$f.bin missing or different" >&2
    done
    secs "$t0" "$t1"
}

# nzbget through 127.0.0.1:$1 with $2 connections in directory $3: prints its seconds.
run_nzbget() {
    local N=$3
    local ctrl=$((PORT + 7 + RANDOM % 1000))
    write_nzbget_conf "$N" "$1" "$2" "$ctrl"
    nzbget -c "$N/nzbget.conf" -s >"$N/console.log" 2>&1 &
    local pid=$!
    PIDS+=("$pid")
    for _ in $(seq 1 100); do
        nzbget -c "$N/nzbget.conf" -V 2>&1 | grep -q 'server returned' && break
        sleep 0.1
    done
    local t0 t1
    t0=$(now)
    nzbget -c "$N/nzbget.conf" -A "$NZB" >"$N/append.log" 2>&1 || {
        cat "$N/append.log" "$N/console.log" >&2
        exit 1
    }
    while ! nzbget -c "$N/nzbget.conf" -L H 2>/dev/null | grep -q '\] bench '; do
        sleep 0.05
    done
    t1=$(now)
    for ((f = 1; f <= files; f++)); do
        cmp -s "$T/src/file$f.bin" "$N/dst/bench/file$f.bin" || echo "  nzbget: file$f.bin missing or different" >&2
    done
    nzbget -c "$N/nzbget.conf" -Q >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
    secs "$t0" "$t1"
}

declare -A ql qs n1 n8
for rtt in $RTTS; do
    start_proxy "$rtt"
    ql_say "RTT $rtt ms (proxy on port $PROXY_PORT)"
    ql[$rtt]=$(run_qlharvest "$PROXY_PORT" "$T/ql.$rtt")
    echo "  qlharvest, 1 connection:  ${ql[$rtt]} s"
    qs[$rtt]=$(run_qlharvest "$PROXY_PORT" "$T/qs.$rtt" --serial)
    echo "  qlharvest --serial:       ${qs[$rtt]} s"
    n1[$rtt]=$(run_nzbget "$PROXY_PORT" 1 "$T/n1.$rtt")
    echo "  nzbget, 1 connection:     ${n1[$rtt]} s"
    n8[$rtt]=$(run_nzbget "$PROXY_PORT" 8 "$T/n8.$rtt")
    echo "  nzbget, 8 connections:    ${n8[$rtt]} s"
done

ql_say "results: MB/s of file data ($((total_bytes / 1024 / 1024)) MB in $articles articles)"
printf '  %-28s' ""
for rtt in $RTTS; do printf ' %10s' "RTT $rtt ms"; done
echo
for row in "qlharvest, 1 connection:ql" "qlharvest without the overlap:qs" \
    "nzbget, 1 connection:n1" "nzbget, 8 connections:n8"; do
    label=${row%%:*}
    declare -n times=${row##*:}
    printf '  %-28s' "$label"
    for rtt in $RTTS; do printf ' %10s' "$(rate "${times[$rtt]}")"; done
    echo
    unset -n times
done
printf '  %-28s' "qlharvest / nzbget 8"
for rtt in $RTTS; do printf ' %9.2fx' "$(echo "${n8[$rtt]} / ${ql[$rtt]}" | bc -l)"; done
echo
printf '  %-28s' "qlharvest / without overlap"
for rtt in $RTTS; do printf ' %9.2fx' "$(echo "${qs[$rtt]} / ${ql[$rtt]}" | bc -l)"; done
echo
