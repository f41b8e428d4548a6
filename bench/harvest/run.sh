#!/usr/bin/env bash
# The harvest benchmark (as root on Debian 12): the same multipart yEnc posts
# (about 700 KB per article) on a local INN 2, fetched in one run by
#   qlharvest   (one connection; harvested files checked byte for byte), with
#               its commands pipelined and its decoding overlapped, and again
#               with --serial (each command after the reply of the one before),
#   nzbget      (given an NZB of the same articles, one connection),
#   a raw reader that sends BODY one at a time and only counts bytes (the floor).
# Prints the three wall times, the speeds, our ratios and qlharvest's peak memory.
#
#   bench/harvest/run.sh [MEGABYTES] [single]   (default 500; single: posts of
#                                               one 1.5 MB article each)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/lib/common.sh"
MB=${1:-500}
FILE_MB=20                  # each post: one file of 20 MB ...
PART_LINES=5500             # ... in articles of 5500 yEnc lines of 128 (about 700 KB)
if [ "${2:-}" = single ]; then
    SINGLE=1
    FILE_KB=1536            # each post: one article of a 1.5 MB file
    PART_LINES=100000
fi

# shellcheck source=bench/harvest/setup.sh
source "$ROOT/bench/harvest/setup.sh"
build_bench_targets qlharvest ql_raw_reader
make_work_directory harvest
NZBGET_PID=
cleanup() {
    [ -n "$NZBGET_PID" ] && kill "$NZBGET_PID" 2>/dev/null || true
    "$ROOT/tests/support/peers.sh" stop "$PEERS" >/dev/null 2>&1 || true
    rm -rf "$T"
}
trap cleanup EXIT
start_inn_with_posts bench
largest=$((${FILE_KB:-$((FILE_MB * 1024))} * 1024))
echo "  $articles articles, $((total_bytes / 1024 / 1024)) MB of files"

now() { date +%s.%N; }
secs() { echo "$2 - $1" | bc -l; }
rate() { echo "scale=1; $total_bytes / 1048576 / $1" | bc -l; }

# The floor: bodies fetched one BODY at a time, bytes only counted.
ql_say "raw reader"
t0=$(now)
"$BUILD/bench/harvest/ql_raw_reader" "$QL_INN_SERVER" "$GROUP" 1 "$articles" >/dev/null
t1=$(now)
raw=$(secs "$t0" "$t1")

# qlharvest.
ql_say "qlharvest"
W=$T/ql
write_qlharvest_groups "$W" "$QL_INN_SERVER"
t0=$(now)
(cd "$W" && /usr/bin/time -f '%M' -o "$T/ql.mem" "$BUILD/apps/qlharvest/qlharvest" >/dev/null)
t1=$(now)
ours=$(secs "$t0" "$t1")
peak_kb=$(tail -n 1 "$T/ql.mem")
bad=0
for ((f = 1; f <= files; f++)); do
    cmp -s "$T/src/file$f.bin" "$W/out/$GROUP/file$f.bin" || {
        echo "  file$f.bin: MISSING OR DIFFERENT"
        bad=1
    }
done
[ $bad -eq 0 ] && echo "  all $files files identical to the posted ones"

# qlharvest without the overlap.
ql_say "qlharvest --serial"
S=$T/qs
write_qlharvest_groups "$S" "$QL_INN_SERVER"
t0=$(now)
(cd "$S" && /usr/bin/time -f '%M' -o "$T/qs.mem" "$BUILD/apps/qlharvest/qlharvest" --serial >/dev/null)
t1=$(now)
serial=$(secs "$t0" "$t1")
for ((f = 1; f <= files; f++)); do
    cmp -s "$T/src/file$f.bin" "$S/out/$GROUP/file$f.bin" || {
        echo "  --serial: file$f.bin: MISSING OR DIFFERENT"
        bad=1
    }
done

# nzbget, one connection, nothing after the download.
ql_say "nzbget (1 connection)"
N=$T/nzbget
CTRL_PORT=$((PORT + 7))
write_nzbget_conf "$N" "$PORT" 1 "$CTRL_PORT"
nzbget -c "$N/nzbget.conf" -s >"$N/console.log" 2>&1 &
NZBGET_PID=$!
for _ in $(seq 1 100); do
    nzbget -c "$N/nzbget.conf" -V 2>&1 | grep -q 'server returned' && break
    sleep 0.1
done
t0=$(now)
nzbget -c "$N/nzbget.conf" -A "$NZB" >"$N/append.log" 2>&1 || {
    cat "$N/append.log" "$N/console.log"
    exit 1
}
# Done when the collection has reached the history.
while ! nzbget -c "$N/nzbget.conf" -L H 2>/dev/null | grep -q '\] bench '; do
    sleep 0.05
done
t1=$(now)
theirs=$(secs "$t0" "$t1")
nzbget -c "$N/nzbget.conf" -L H 2>/dev/null | grep '\] bench ' | sed 's/^/  /'
for ((f = 1; f <= files; f++)); do
    cmp -s "$T/src/file$f.bin" "$N/dst/bench/file$f.bin" || echo "  nzbget: file$f.bin missing or different"
done
nzbget -c "$N/nzbget.conf" -Q >/dev/null 2>&1 || true
wait "$NZBGET_PID" 2>/dev/null || true
NZBGET_PID=

ql_say "results ($((total_bytes / 1024 / 1024)) MB in $articles articles)"
printf '  %-28s %8.2f s  %8s MB/s\n' "raw reader (floor)" "$raw" "$(rate "$raw")"
printf '  %-28s %8.2f s  %8s MB/s\n' "nzbget, 1 connection" "$theirs" "$(rate "$theirs")"
printf '  %-28s %8.2f s  %8s MB/s\n' "qlharvest, 1 connection" "$ours" "$(rate "$ours")"
printf '  %-28s %8.2f s  %8s MB/s\n' "qlharvest without the overlap" "$serial" "$(rate "$serial")"
printf '  qlharvest vs nzbget:     %5.2fx the speed (target >= 1.0)\n' "$(echo "$theirs / $ours" | bc -l)"
printf '  qlharvest vs raw reader: %5.2fx the speed\n' "$(echo "$raw / $ours" | bc -l)"
printf '  overlap vs serial:       %5.2fx the speed\n' "$(echo "$serial / $ours" | bc -l)"
printf '  qlharvest peak memory: %d MB (%.2fx the largest post of %.1f MB; target < 3x)\n' \
    $((peak_kb / 1024)) "$(echo "$peak_kb * 1024 / $largest" | bc -l)" "$(echo "$largest / 1048576" | bc -l)"
serial_kb=$(tail -n 1 "$T/qs.mem")
printf '  without the overlap:   %d MB (%.2fx)\n' $((serial_kb / 1024)) "$(echo "$serial_kb * 1024 / $largest" | bc -l)"
exit $bad
