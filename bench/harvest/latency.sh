#!/usr/bin/env bash
# The latency benchmark (as root on Debian 12): the multipart yEnc posts of
# run.sh on a local INN 2, fetched through our delay proxy (ql_delay_proxy)
# at several round trips, each with every connection's server-to-client
# stream capped at a rate (as providers shape each connection) and uncapped, by
#   qlharvest   with 1, 4, 8 and 16 connections (the "Connections" line of its
#               server; its files checked byte for byte), with its commands
#               pipelined and its decoding overlapped, and with one connection
#               and --serial (each command after the reply of the one before),
#   nzbget      (an NZB of the same articles) with 1, 4, 8 and 16 connections.
# Prints the proxy's own throughput, then a table of MB/s of file data, the
# ratios and the targets.
#
#   bench/harvest/latency.sh [--quick] [MEGABYTES] [RTTS] [CONNECTIONS] [CAPS]
#       default 100 MB, RTTS "0 20 50" (ms), CONNECTIONS "1 4 8 16",
#       CAPS "20 0" (MB/s a connection; 0 is uncapped); --quick: 40 MB,
#       connections "1 8" (a few minutes in all). RUNS=N in the environment
#       takes the fastest of N runs of each (default 1): on a loaded machine
#       a single run now and then stalls. QLHARVEST_BASE=PATH adds the
#       qlharvest at PATH (another commit's build) with one connection, to
#       set one connection against it in the same run. PEAK_MEMORY=1 runs
#       each qlharvest under /usr/bin/time and prints its peak resident memory.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/lib/common.sh"
QUICK=0
if [ "${1:-}" = --quick ]; then
    QUICK=1
    shift
fi
MB=${1:-$([ $QUICK = 1 ] && echo 40 || echo 100)}
RTTS=${2:-0 20 50}
CONNS=${3:-$([ $QUICK = 1 ] && echo "1 8" || echo "1 4 8 16")}
CAPS=${4:-20 0}
FILE_MB=20                  # each post: one file of 20 MB ...
PART_LINES=5500             # ... in articles of 5500 yEnc lines of 128 (about 700 KB)
BOUND=600                   # seconds any one run may take
RUNS=${RUNS:-1}

# shellcheck source=bench/harvest/setup.sh
source "$ROOT/bench/harvest/setup.sh"
build_bench_targets qlharvest ql_delay_proxy
make_work_directory latency
QLHARVEST=$BUILD/apps/qlharvest/qlharvest
BASE=${QLHARVEST_BASE:-}

ql_say "the delay proxy's own throughput"
"$BUILD/bench/harvest/ql_delay_proxy" --measure 4000 | sed 's/^/  /'
for cap in $CAPS; do
    [ "$cap" = 0 ] || "$BUILD/bench/harvest/ql_delay_proxy" --rate "$cap" --measure $((${cap%.*} * 3 + 1)) | sed 's/^/  /'
done

start_inn_with_posts latency
echo "  $articles articles, $((total_bytes / 1024 / 1024)) MB of files"

# Whether this qlharvest reads a server's "Connections" line: a build without
# the setting ends the server's block there and loses its groups.
HAS_CONNECTIONS=0
write_qlharvest_groups "$T/probe" "127.0.0.1:1" 2
probe=$(cd "$T/probe" && "$QLHARVEST" servers 2>/dev/null || true)
if grep -qF "$GROUP" <<<"$probe"; then
    HAS_CONNECTIONS=1
else
    echo "  this qlharvest has no Connections setting: measured with 1 connection only"
fi

now() { date +%s.%N; }
conns() { [ "$1" = 1 ] && echo "1 connection" || echo "$1 connections"; }
secs() { echo "$2 - $1" | bc -l; }
rate() { echo "scale=1; $total_bytes / 1048576 / $1" | bc -l; }

# A proxy in front of INN with the round trip $1 ms and the cap $2 MB/s a
# connection (0: none); sets PROXY_PORT and PROXY_PID.
start_proxy() {
    local out=$T/proxy.$1.$2 rate=()
    [ "$2" = 0 ] || rate=(--rate "$2")
    "$BUILD/bench/harvest/ql_delay_proxy" "${rate[@]}" 0 "$QL_INN_SERVER" "$1" >"$out" 2>&1 &
    PROXY_PID=$!
    PIDS+=("$PROXY_PID")
    for _ in $(seq 1 100); do
        grep -q '^listening on' "$out" 2>/dev/null && break
        sleep 0.05
    done
    PROXY_PORT=$(sed -n 's/^listening on //p' "$out")
}

# qlharvest through 127.0.0.1:$1 with $2 connections in directory $3, with
# the options $4...: prints its seconds.
run_qlharvest() {
    local P=$1 C=$2 W=$3
    shift 3
    write_qlharvest_groups "$W" "127.0.0.1:$P" "$C"
    local t0 t1
    local timed=()
    [ "${PEAK_MEMORY:-0}" = 0 ] || timed=(/usr/bin/time -f %M -o "$W/peak")
    t0=$(now)
    (cd "$W" && timeout "$BOUND" "${timed[@]}" "${PROGRAM:-$QLHARVEST}" "$@" >/dev/null) || echo "  qlharvest $*: exit $?" >&2
    t1=$(now)
    [ ! -s "$W/peak" ] || echo "  qlharvest, $(conns "$C")${*:+ $*}: peak resident memory $(($(tail -n 1 "$W/peak") / 1024)) MB" >&2
    rm -f "$W/peak"
    for ((f = 1; f <= files; f++)); do
        cmp -s "$T/src/file$f.bin" "$W/out/$GROUP/file$f.bin" || echo "  qlharvest $*: file$f.bin missing or different" >&2
    done
    rm -rf "$W/out" "$W/parts" # many runs: their files would fill the disk
    secs "$t0" "$t1"
}

run_qlharvest_serial() { run_qlharvest "$1" 1 "$2" --serial; }
run_qlharvest_base() { PROGRAM=$BASE run_qlharvest "$1" 1 "$2"; }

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
    local until=$((SECONDS + BOUND))
    while ! nzbget -c "$N/nzbget.conf" -L H 2>/dev/null | grep -q '\] bench '; do
        [ $SECONDS -lt $until ] || {
            echo "  nzbget, $2 connections: not done in $BOUND s" >&2
            break
        }
        sleep 0.05
    done
    t1=$(now)
    for ((f = 1; f <= files; f++)); do
        cmp -s "$T/src/file$f.bin" "$N/dst/bench/file$f.bin" || echo "  nzbget: file$f.bin missing or different" >&2
    done
    nzbget -c "$N/nzbget.conf" -Q >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$N/dst" "$N/inter"
    secs "$t0" "$t1"
}

# The fewest seconds of RUNS runs of the command $1... whose last argument is
# a directory (each run in a fresh one).
fastest() {
    local best='' s i
    for ((i = 1; i <= RUNS; i++)); do
        s=$("${@:1:$#-1}" "${*: -1}.$i")
        if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then best=$s; fi
    done
    echo "$best"
}

# Seconds by row and column; a column is "CAP/RTT".
declare -A secs_of
COLUMNS_=()
for cap in $CAPS; do
    for rtt in $RTTS; do
        col=$cap/$rtt
        COLUMNS_+=("$col")
        start_proxy "$rtt" "$cap"
        ql_say "RTT $rtt ms, $([ "$cap" = 0 ] && echo uncapped || echo "capped at $cap MB/s a connection") (proxy on port $PROXY_PORT; $(uptime | sed 's/.*load/load/'))"
        for c in $CONNS; do
            [ "$c" = 1 ] || [ $HAS_CONNECTIONS = 1 ] || continue
            secs_of[ql$c,$col]=$(fastest run_qlharvest "$PROXY_PORT" "$c" "$T/ql$c.$cap.$rtt")
            printf '  %-30s %s s\n' "qlharvest, $(conns "$c"):" "${secs_of[ql$c,$col]}"
        done
        secs_of[qs,$col]=$(fastest run_qlharvest_serial "$PROXY_PORT" "$T/qs.$cap.$rtt")
        printf '  %-30s %s s\n' "qlharvest --serial:" "${secs_of[qs,$col]}"
        if [ -n "$BASE" ]; then
            secs_of[qb,$col]=$(fastest run_qlharvest_base "$PROXY_PORT" "$T/qb.$cap.$rtt")
            printf '  %-30s %s s\n' "base qlharvest, 1 connection:" "${secs_of[qb,$col]}"
        fi
        for c in $CONNS; do
            secs_of[nz$c,$col]=$(fastest run_nzbget "$PROXY_PORT" "$c" "$T/nz$c.$cap.$rtt")
            printf '  %-30s %s s\n' "nzbget, $(conns "$c"):" "${secs_of[nz$c,$col]}"
        done
        kill "$PROXY_PID" 2>/dev/null || true
        wait "$PROXY_PID" 2>/dev/null || true
    done
done

# MB/s of a row in a column, empty when not measured.
mbs() {
    local s=${secs_of[$1,$2]:-}
    [ -n "$s" ] && rate "$s"
    return 0
}
# The ratio of row $1's speed to row $2's in column $3, empty when either is missing.
ratio() {
    local a=${secs_of[$1,$3]:-} b=${secs_of[$2,$3]:-}
    [ -n "$a" ] && [ -n "$b" ] && printf '%.2fx' "$(echo "$b / $a" | bc -l)"
    return 0
}
row() {
    printf '  %-32s' "$1"
    shift
    for v in "$@"; do printf ' %11s' "${v:--}"; done
    echo
}

ql_say "results: MB/s of file data ($((total_bytes / 1024 / 1024)) MB in $articles articles; $(uptime | sed 's/.*load/load/'))"
heads=()
for col in "${COLUMNS_[@]}"; do heads+=("$([ "${col%/*}" = 0 ] && echo uncapped || echo "${col%/*} MB/s")"); done
row "cap a connection" "${heads[@]}"
heads=()
for col in "${COLUMNS_[@]}"; do heads+=("RTT ${col#*/} ms"); done
row "" "${heads[@]}"
line() { # label, then a function and its arguments before the column
    local label=$1 vals=() col
    shift
    for col in "${COLUMNS_[@]}"; do vals+=("$("$@" "$col")"); done
    row "$label" "${vals[@]}"
}
for c in $CONNS; do line "qlharvest, $(conns "$c")" mbs "ql$c"; done
line "qlharvest --serial" mbs qs
[ -z "$BASE" ] || line "base qlharvest, 1 connection" mbs qb
for c in $CONNS; do line "nzbget, $(conns "$c")" mbs "nz$c"; done
for c in $CONNS; do line "qlharvest / nzbget, $c conn." ratio "ql$c" "nz$c"; done
for c in $CONNS; do [ "$c" = 1 ] || line "qlharvest $c / 1 connection" ratio "ql$c" ql1; done
line "qlharvest / --serial" ratio ql1 qs
[ -z "$BASE" ] || line "qlharvest / base, 1 conn." ratio ql1 qb

# The targets, where their cells were measured.
at_least() { # label, value, bound
    [ -n "$2" ] || return 0
    printf '  %-58s %8s >= %-8s %s\n' "$1" "$2" "$3" \
        "$(echo "$2 >= $3" | bc -l | sed 's/1/met/; s/0/NOT MET/')"
}
ql_say "targets"
cap20=20/20
[ -n "${secs_of[ql8,$cap20]:-}" ] && {
    at_least "capped 20 MB/s, RTT 20 ms: qlharvest 8 conn., 0.85 x 8 x 20" "$(mbs ql8 $cap20)" 136
    at_least "capped 20 MB/s, RTT 20 ms: qlharvest 8 conn. vs nzbget 8" "$(mbs ql8 $cap20)" "$(mbs nz8 $cap20)"
}
[ -n "${secs_of[ql16,$cap20]:-}" ] &&
    at_least "capped 20 MB/s, RTT 20 ms: qlharvest 16 conn. vs nzbget 16" "$(mbs ql16 $cap20)" "$(mbs nz16 $cap20)"
un50=0/50
[ -n "${secs_of[ql8,$un50]:-}" ] && {
    at_least "uncapped, RTT 50 ms: qlharvest 8 conn. vs 3 x 1 connection" "$(mbs ql8 $un50)" \
        "$(echo "scale=1; 3 * $(mbs ql1 $un50)" | bc -l)"
    at_least "uncapped, RTT 50 ms: qlharvest 8 conn. vs nzbget 8" "$(mbs ql8 $un50)" "$(mbs nz8 $un50)"
}
[ -z "${secs_of[qb,0/0]:-}" ] ||
    echo "  loopback (uncapped, RTT 0), 1 connection, to the base: $(ratio ql1 qb 0/0) (at least 1 within the noise)"
[ $HAS_CONNECTIONS = 1 ] || echo "  (several connections not measured: this qlharvest has no Connections setting)"
exit 0
