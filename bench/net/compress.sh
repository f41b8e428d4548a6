#!/usr/bin/env bash
# The compression benchmark (as root on Debian 12): COMPRESS DEFLATE against
# none, on a local INN 2, through our delay proxy (ql_delay_proxy, round trip
# 0) capped at a rate a connection (as providers shape each connection) and
# uncapped, with a counting proxy (ql_count_proxy) in front for the bytes on
# the wire:
#   header walk  the XHDR batches of a group walk (ql_header_walk, our client
#                and PipelinedFetch) over a group of ARTICLES text articles
#                with the subjects of a binary group
#   harvest      qlharvest (one connection) over the multipart yEnc posts of
#                the harvest benchmarks, MEGABYTES of files, checked byte for byte
# each without and with compression, and the walk alone at the caps of
# WALK_CAPS too (default "1": a slow line), with no harvest there (it would
# take minutes): bytes on the wire (counted by the proxy;
# the walk's also as our client counts them), seconds, CPU seconds (user +
# system of the client), side by side, with the ratios compressed / plain.
#
#   bench/net/compress.sh [--quick] [ARTICLES] [MEGABYTES] [CAP]
#       default 100000 articles, 300 MB, CAP 5 (MB/s a connection);
#       --quick: 10000 articles, 40 MB (a few minutes in all).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/lib/common.sh"
QUICK=0
if [ "${1:-}" = --quick ]; then
    QUICK=1
    shift
fi
HEADERS=${1:-$([ $QUICK = 1 ] && echo 10000 || echo 100000)}
MB=${2:-$([ $QUICK = 1 ] && echo 40 || echo 300)}
CAP=${3:-5}
WALK_CAPS=${WALK_CAPS-1}
FILE_MB=20        # each post: one file of 20 MB ...
PART_LINES=5500   # ... in articles of 5500 yEnc lines of 128 (about 700 KB)
BOUND=900         # seconds any one run may take

# shellcheck source=bench/harvest/setup.sh
source "$ROOT/bench/harvest/setup.sh"
build_bench_targets qlharvest ql_delay_proxy ql_header_walk ql_count_proxy
make_work_directory compress
QLHARVEST=$BUILD/apps/qlharvest/qlharvest
WALK=$BUILD/bench/net/ql_header_walk

start_inn_with_posts compress
echo "  $articles articles, $((total_bytes / 1024 / 1024)) MB of files"

HGROUP=alt.binaries.quarlen.headers$$
ql_say "posting $HEADERS text articles into $HGROUP"
"$QL_INN_CTL" newgroup "$HGROUP" >/dev/null
mkdir -p "$T/headers"
python3 - "$T/headers" "$HGROUP" "$HEADERS" "$$" <<'PY'
import os, random, sys
out, group, count, tag = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
rnd = random.Random(7)
words = ["holiday", "pictures", "concert", "archive", "backup", "season", "collection",
         "linux", "iso", "documentary", "album", "flac", "scans", "manual", "episode"]
for i in range(count):
    post, part = divmod(i, 40)
    name = "%s.%s.%04d" % (rnd.choice(words), rnd.choice(words), post)
    subject = '[%d/%d] - "%s.part%02d.rar" yEnc (%d/40) %d' % (
        post % 97 + 1, 97, name, post % 30 + 1, part + 1, 700000 + rnd.randrange(50000))
    with open(os.path.join(out, "h%06d" % i), "w") as f:
        f.write("Path: quarlen-bench!not-for-mail\nFrom: poster%d@example.com\n"
                "Newsgroups: %s\nSubject: %s\nMessage-ID: <h%d.%s@quarlen.bench>\n"
                "Date: Tue, 22 Dec 2026 12:00:00 +0000\nLines: %d\n\nline\n"
                % (post % 13, group, subject, i, tag, 5400 + rnd.randrange(200)))
PY
(cd "$T/headers" && find . -name 'h*' | sort | xargs -n 5000 "$QL_INN_POST") >/dev/null
rm -rf "$T/headers"

now() { date +%s.%N; }

# Starts a proxy, waits for its "listening on" line; sets STARTED_PORT, STARTED_PID.
start_listening() {
    local out=$1
    shift
    "$@" >"$out" 2>&1 &
    STARTED_PID=$!
    PIDS+=("$STARTED_PID")
    for _ in $(seq 1 100); do
        grep -q '^listening on' "$out" 2>/dev/null && break
        sleep 0.05
    done
    STARTED_PORT=$(sed -n 's/^listening on //p' "$out")
}
stop_started() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# The chain for a cap ($1, MB/s; 0 none): a counting proxy (COUNT_PORT) in
# front of the delay proxy in front of INN.
start_chain() {
    local rate=()
    [ "$1" = 0 ] || rate=(--rate "$1")
    start_listening "$T/delay.$1" "$BUILD/bench/harvest/ql_delay_proxy" "${rate[@]}" 0 "$QL_INN_SERVER" 0
    DELAY_PID=$STARTED_PID
    DELAY_PORT=$STARTED_PORT
}
# Runs "$@" through a fresh counting proxy; sets WIRE (bytes both ways),
# ELAPSED, CPU and OUTPUT (the command's standard output).
counted() {
    local name=$1
    shift
    start_listening "$T/count.$name" "$BUILD/bench/net/ql_count_proxy" 0 "127.0.0.1:$DELAY_PORT"
    local count_pid=$STARTED_PID
    COUNT_PORT=$STARTED_PORT
    local args=("${@//@PORT@/$COUNT_PORT}")
    local t0 t1
    t0=$(now)
    OUTPUT=$(timeout "$BOUND" /usr/bin/time -f '%U %S' -o "$T/time.$name" "${args[@]}") ||
        echo "  $name: exit $?" >&2
    t1=$(now)
    # The proxy prints its totals once the connection has ended.
    for _ in $(seq 1 100); do
        grep -q '^total' "$T/count.$name" && break
        sleep 0.05
    done
    stop_started "$count_pid"
    WIRE=$(awk '/^total/ { t = $2 + $6 } END { print t + 0 }' "$T/count.$name")
    ELAPSED=$(echo "$t1 - $t0" | bc -l)
    CPU=$(awk '{ print $1 + $2 }' "$T/time.$name")
}

# qlharvest's directory $1 for the server 127.0.0.1:$2, compressed when $3 is 1.
harvest_dir() {
    write_qlharvest_groups "$1" "127.0.0.1:$2"
    [ "$3" = 1 ] && sed -i 's/^    Name=.*/&\n    Compress=1/' "$1/groups"
    return 0
}
run_harvest() { # NAME COMPRESS
    local W=$T/$1
    rm -rf "$W"
    harvest_dir "$W" QLPORT "$2"
    # The counting proxy's port is known only once it listens: put into "groups" then.
    counted "$1" bash -c "cd '$W' && sed -i \"s/QLPORT/\$0/\" groups && exec '$QLHARVEST' >/dev/null" @PORT@
    for ((f = 1; f <= files; f++)); do
        cmp -s "$T/src/file$f.bin" "$W/out/$GROUP/file$f.bin" || echo "  $1: file$f.bin missing or different" >&2
    done
    # qlharvest rewrites "groups" at its end: the setting stays.
    if [ "$2" = 1 ] && ! grep -q '^    Compress=1$' "$W/groups"; then
        echo "  $1: Compress=1 lost from groups" >&2
    fi
    rm -rf "$W/out" "$W/parts"
}

declare -A wire_of secs_of cpu_of walk_of
for cap in $WALK_CAPS "$CAP" 0; do
    start_chain "$cap"
    label=$([ "$cap" = 0 ] && echo uncapped || echo "capped at $cap MB/s")
    ql_say "$label ($(uptime | sed 's/.*load/load/'))"
    for z in 0 1; do
        flag=$([ $z = 1 ] && echo --compress || true)
        counted "walk.$cap.$z" "$WALK" "127.0.0.1:@PORT@" "$HGROUP" $flag
        wire_of[walk,$cap,$z]=$WIRE secs_of[walk,$cap,$z]=$ELAPSED cpu_of[walk,$cap,$z]=$CPU
        walk_of[$cap,$z]=$OUTPUT
        printf '  header walk, %-12s %s; %.2f s, CPU %.2f s\n' "$([ $z = 1 ] && echo compressed: || echo plain:)" "$OUTPUT" "$ELAPSED" "$CPU"
        [ "$cap" = "$CAP" ] || [ "$cap" = 0 ] || continue
        run_harvest "harvest.$cap.$z" "$z"
        wire_of[harvest,$cap,$z]=$WIRE secs_of[harvest,$cap,$z]=$ELAPSED cpu_of[harvest,$cap,$z]=$CPU
        printf '  harvest,     %-12s %d bytes on the wire; %.2f s, CPU %.2f s\n' "$([ $z = 1 ] && echo compressed: || echo plain:)" "$WIRE" "$ELAPSED" "$CPU"
    done
    stop_started "$DELAY_PID"
done

ql_say "results ($HEADERS header articles; $((total_bytes / 1024 / 1024)) MB of files in $articles articles; $(uptime | sed 's/.*load/load/'))"
printf '  %-30s %14s %14s %8s %9s %9s %8s %8s %8s %7s\n' "" "wire, plain" "compressed" "ratio" \
    "s, plain" "compr." "ratio" "CPU, pl." "compr." "ratio"
for kind in walk harvest; do
    for cap in $([ $kind = walk ] && echo "$WALK_CAPS") "$CAP" 0; do
        label="$([ $kind = walk ] && echo "header walk" || echo "harvest"), $([ "$cap" = 0 ] && echo uncapped || echo "$cap MB/s")"
        w0=${wire_of[$kind,$cap,0]} w1=${wire_of[$kind,$cap,1]}
        s0=${secs_of[$kind,$cap,0]} s1=${secs_of[$kind,$cap,1]}
        c0=${cpu_of[$kind,$cap,0]} c1=${cpu_of[$kind,$cap,1]}
        printf '  %-30s %14d %14d %8.3f %9.2f %9.2f %8.2f %8.2f %8.2f %7.2f\n' "$label" "$w0" "$w1" \
            "$(echo "$w1 / $w0" | bc -l)" "$s0" "$s1" "$(echo "$s1 / $s0" | bc -l)" "$c0" "$c1" \
            "$(echo "($c1 + 0.005) / ($c0 + 0.005)" | bc -l)"
    done
done
# The walk's own count beside the proxy's: the same bytes.
echo "  our client's own count of the walk, uncapped: ${walk_of[0,0]#*: } / ${walk_of[0,1]#*: }"
