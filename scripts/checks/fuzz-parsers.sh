#!/usr/bin/env bash
# Fuzzes the parsers of outside input besides the decoder with libFuzzer
# under AddressSanitizer and UBSan, each for a bounded time (QL_FUZZ_SECONDS,
# default 30): the configuration reader, the article header and subject
# parser with the filters, the group-list file reader, and the NNTP reply
# reader (NntpClient over loopback). Fails on a crash, a leak or a hang.
# $1: the test build directory (the fuzzers are built beneath it).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/test}
BUILD=$(cd "$BUILD" && pwd)
SECONDS_TO_RUN=${QL_FUZZ_SECONDS:-30}
OUT=$BUILD/fuzz-parsers
mkdir -p "$OUT"

COMMON=(common/ActivityLog.cpp common/AllocationPanic.cpp common/ByteQueue.cpp
    common/InterruptibleWait.cpp common/TextUtil.cpp)
declare -A TARGETS=(
    [config]="tests/harvester/config/ConfigFuzzer.cpp harvester/config/Config.cpp
        harvester/config/ConfigFile.cpp harvester/config/ConfigKeys.cpp platform/FileSystem.cpp
        platform/ServerName.cpp platform/Resolver.cpp platform/SocketAddress.cpp"
    [header]="tests/harvester/headers/ArticleHeaderFuzzer.cpp harvester/headers/ArticleHeader.cpp
        harvester/headers/FilterList.cpp harvester/headers/MessagePartial.cpp"
    [grouplist]="tests/newsgroup/GroupListFuzzer.cpp newsgroup/GroupListFile.cpp
        newsgroup/GroupNameList.cpp platform/FileSystem.cpp"
    [reply]="tests/nntp/NntpReplyFuzzer.cpp nntp/HexDump.cpp nntp/NntpConnection.cpp nntp/NntpClient.cpp
        nntp/NntpReplies.cpp nntp/XhdrTable.cpp nntp/PipelinedFetch.cpp nntp/Capabilities.cpp
        nntp/NntpSessionStart.cpp nntp/DeflateStream.cpp
        nntp/PipelinedFetchReader.cpp newsgroup/NewsGroup.cpp platform/Beep.cpp platform/Clock.cpp
        platform/Resolver.cpp platform/Socket.cpp platform/Socks.cpp platform/TlsSession.cpp
        platform/Connector.cpp platform/SocketAddress.cpp platform/ServerName.cpp"
)

# Seeds: a few files of each kind as the program writes and reads them.
seed() { mkdir -p "$OUT/$1/corpus" && printf '%b' "$3" >"$OUT/$1/corpus/$2"; }
seed config sound '#\n# Abandon all hope, Ye who edit here\n#\n\nConfig\n    OutputDir=/tmp/out\n    MaxNumParts=20\n    BandwidthLimit=0     \n    UserInterface=1,0,1,3,1800\n    NumServers=3\n\nServer\n    Name=news.one,user,pass\n    Connections=8\n    Compress=1\n    NumGroups=2\n    Group=alt.a,5,10k,Collapsed,Skip\n    Group=alt.b,-100,0k,Expanded,Include\n\nServer\n    Name=news.two:563\n    NumGroups=0\n\nServer\n    Name=nntps://[::1]:563\n    NumGroups=0\n'
seed config damaged 'Config\n    NumServers=-5\n    Bogus=1\nServer\n    Name=a|^8d03v91ilncb025!@#$`~b\n    NumGroups=-3\n    Group=alt.c\n'
seed header xhdr 'Lines: 2600\r\nSubject: Re: My pictures - "pic001.jpg" yEnc (3/12) [1/5]\r\n'
seed header full 'Path: x!y\r\nFrom: Poster <poster@example.com>\r\nSubject: file.rar (01/40)\r\nLines: 5000\r\nX-Folded: a\r\n\tb\r\n'
seed grouplist file 'Dec 24 2026/261224 120000\n3\nalt.test\nalt.binaries.test\ncomp.lang.c\n'
seed reply session '200 ready\r\n381 more\r\n281 ok\r\n211 3 1 3 alt.fuzz\r\n221 lines\r\n1 10\r\n2 20\r\n.\r\n221 subject\r\n1 a.jpg (1/2)\r\n2 b\r\n.\r\n221 3 <h>\r\nSubject: s\r\n..x\r\n.\r\n222 4 <b>\r\nline\r\n..dot\r\n.\r\n480 again\r\n222 5\r\n.\r\n215 list\r\nalt.fuzz 3 1 y\r\n.\r\n231 new\r\n.\r\n'
seed reply nothing '400 busy\r\n'
seed reply capabilities '200 ready\r\n101 list\r\nVERSION 2\r\nMODE-READER\r\n.\r\n200 reader\r\n101 list\r\nREADER\r\nCOMPRESS DEFLATE\r\n.\r\n381 more\r\n281 ok\r\n101 list\r\nCOMPRESS DEFLATE\r\n.\r\n206 on\r\n211 3 1 3 alt.fuzz\r\n'
# The rest of that session deflated, as a server sends it after 206.
python3 -c 'import sys, zlib
z = zlib.compressobj(wbits=-15)
sys.stdout.buffer.write(z.compress(b"211 3 1 3 alt.fuzz\r\n221 lines\r\n1 10\r\n.\r\n222 4 <b>\r\nline\r\n.\r\n") + z.flush(zlib.Z_SYNC_FLUSH))' \
    | cat <(printf '200 ready\r\n101 list\r\nCOMPRESS DEFLATE\r\n.\r\n381 more\r\n281 ok\r\n101 list\r\nCOMPRESS DEFLATE\r\n.\r\n206 on\r\n') - \
    >"$OUT/reply/corpus/compressed"

status=0
for name in config header grouplist reply; do
    dir=$OUT/$name
    mkdir -p "$dir/corpus"
    # shellcheck disable=SC2086
    (cd "$ROOT" && clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
        -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -D_GNU_SOURCE -D_FILE_OFFSET_BITS=64 -I"$ROOT" ${TARGETS[$name]} "${COMMON[@]}" -pthread \
        -lssl -lcrypto -lz -o "$dir/fuzzer") || {
        echo "fuzz-parsers: $name: the fuzzer could not be built" >&2
        status=1
        continue
    }
    if (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ./fuzzer -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=20 \
        -rss_limit_mb=2048 -print_final_stats=1 corpus 2>"$dir/fuzz.log"); then
        echo "fuzz-parsers: $name: no fault in ${SECONDS_TO_RUN}s ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz.log" | grep -o '[0-9]*$') runs)"
    else
        tail -60 "$dir/fuzz.log"
        echo "fuzz-parsers: $name: the fuzzer found a fault (artifacts in $dir)" >&2
        status=1
    fi
done
exit $status
