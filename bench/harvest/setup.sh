# Shared by the harvest benchmarks (sourced): the Release build of their
# programs, a work directory, and a local INN 2 with one group of multipart
# yEnc posts with an NZB of the same articles for nzbget.
#
#   build_bench_targets TARGET...  needs ROOT; sets BUILD
#   make_work_directory NAME       sets T (the work directory) and PEERS
#   start_inn_with_posts NAME      needs ROOT, T, PEERS, MB, FILE_MB, PART_LINES
#                                  (FILE_KB, when set, sizes the files instead;
#                                  SINGLE=1 posts each file as one article
#                                  without a part counter in its subject);
#                                  sets GROUP, PORT, NZB, articles, total_bytes
#   write_qlharvest_groups DIR SERVER [CONNECTIONS]
#                                  qlharvest's directories and "groups" in DIR:
#                                  the group GROUP of SERVER, multipart on, and
#                                  CONNECTIONS to the server (a "Connections"
#                                  line after its Name, written only when not 1)
#   write_nzbget_conf DIR PORT CONNECTIONS CONTROL_PORT
#                                  nzbget's directories and configuration in DIR
#                                  for the server 127.0.0.1:PORT, nothing after
#                                  the download
# shellcheck shell=bash

build_bench_targets() {
    # shellcheck disable=SC2046
    ql_install_packages $(ql_listed_packages)
    BUILD=${QL_BENCH_BUILD:-$ROOT/build/bench}
    mkdir -p "$ROOT/build"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_GUI=OFF -DQL_BUILD_TESTS=OFF \
        -DQL_BUILD_BENCH=ON >"$BUILD.cmake.log" 2>&1 || {
        cat "$BUILD.cmake.log"
        exit 1
    }
    cmake --build "$BUILD" --target "$@" -j "$QL_JOBS" >/dev/null
}

# At exit: what the run started (PIDS) killed, its peers stopped, its directory gone.
PIDS=()
bench_cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$ROOT/tests/support/peers.sh" stop "$PEERS" >/dev/null 2>&1 || true
    rm -rf "$T"
}

make_work_directory() {
    T=$(mktemp -d "/tmp/ql-bench-$1.XXXXXX")
    chmod 755 "$T"
    PEERS=$T/peers
    mkdir -p "$PEERS"
    chmod 755 "$PEERS"
    trap bench_cleanup EXIT
}

start_inn_with_posts() {
    ql_say "starting a local INN 2"
    "$ROOT/tests/support/peers.sh" start "$PEERS" >/dev/null
    # shellcheck disable=SC1091
    source "$PEERS/peers.env"
    GROUP=alt.binaries.quarlen.$1$$
    "$QL_INN_CTL" newgroup "$GROUP" >/dev/null
    PORT=${QL_INN_SERVER##*:}

    local file_kb=${FILE_KB:-$((FILE_MB * 1024))}
    files=$(((MB * 1024 + file_kb - 1) / file_kb))
    ql_say "encoding and posting $files files of $file_kb KB as yEnc articles"
    mkdir -p "$T/src" "$T/posts"
    cd "$T/src" || return 1
    NZB=$T/bench.nzb
    echo '<?xml version="1.0" encoding="UTF-8"?>' >"$NZB"
    echo '<nzb xmlns="http://www.newzbin.com/DTD/2003/nzb">' >>"$NZB"
    articles=0
    for ((f = 1; f <= files; f++)); do
        name=file$f.bin
        head -c $((file_kb * 1024)) /dev/urandom >"$name"
        uuenview -y -$PART_LINES -od . "$name" >/dev/null
        parts=("file$f".[0-9][0-9][0-9])
        n=${#parts[@]}
        subject_base="bench - \"$name\" yEnc"
        printf '<file poster="bench@example.com" date="1797940000" subject="%s (1/%d)">\n' \
            "$(printf '%s' "$subject_base" | sed 's/"/\&quot;/g')" "$n" >>"$NZB"
        printf '<groups><group>%s</group></groups>\n<segments>\n' "$GROUP" >>"$NZB"
        for ((i = 1; i <= n; i++)); do
            part=$(printf 'file%d.%03d' "$f" "$i")
            id="$1$$.$f.$i@quarlen.bench"
            art=$T/posts/$f.$i
            {
                printf 'Path: quarlen-bench!not-for-mail\nFrom: bench@example.com\n'
                if [ "${SINGLE:-0}" = 1 ] && [ "$n" -eq 1 ]; then
                    printf 'Newsgroups: %s\nSubject: %s\nMessage-ID: <%s>\n' "$GROUP" "$subject_base" "$id"
                else
                    printf 'Newsgroups: %s\nSubject: %s (%d/%d)\nMessage-ID: <%s>\n' "$GROUP" "$subject_base" "$i" "$n" "$id"
                fi
                printf 'Date: Tue, 22 Dec 2026 12:00:00 +0000\nLines: %d\n\n' "$(wc -l <"$part")"
                cat "$part"
            } >"$art"
            printf '<segment bytes="%d" number="%d">%s</segment>\n' "$(stat -c %s "$art")" "$i" "$id" >>"$NZB"
            rm -f "$part"
            articles=$((articles + 1))
        done
        printf '</segments>\n</file>\n' >>"$NZB"
        (cd "$T/posts" && "$QL_INN_POST" "$f".*) >/dev/null
        rm -f "$T/posts/$f".*
    done
    echo '</nzb>' >>"$NZB"
    total_bytes=$(du -cb "$T"/src/file*.bin | tail -n 1 | cut -f1)
}

write_nzbget_conf() {
    local N=$1
    mkdir -p "$N"/{dst,inter,nzb,queue,tmp}
    cat >"$N/nzbget.conf" <<CONF
MainDir=$N
DestDir=$N/dst
InterDir=$N/inter
NzbDir=$N/nzb
QueueDir=$N/queue
TempDir=$N/tmp
ScriptDir=$N
LockFile=$N/nzbget.lock
LogFile=$N/nzbget.log
WebDir=
ConfigTemplate=
Server1.Active=yes
Server1.Name=local
Server1.Level=0
Server1.Host=127.0.0.1
Server1.Port=$2
Server1.Connections=$3
ControlIP=127.0.0.1
ControlPort=$4
ControlUsername=nzbget
ControlPassword=
ParCheck=manual
ParRepair=no
Unpack=no
DirectWrite=yes
DupeCheck=no
HealthCheck=none
NzbDirInterval=0
OutputMode=loggable
WriteLog=none
CONF
}

write_qlharvest_groups() {
    local W=$1 connections=
    if [ "${3:-1}" != 1 ]; then connections=$'\n'"    Connections=$3"; fi
    mkdir -p "$W/out" "$W/parts"
    cat >"$W/groups" <<CONF
Config
    OutputDir=$W/out
    PartsDir=$W/parts
    MultipartEnabled=1
    MaxNumParts=1000
    LogFile=$W/log
    LoggingEnabled=1
    NumServers=1

Server
    Name=$2$connections
    NumGroups=1
    Group=$GROUP,0,0k,Expanded,Include
CONF
}
