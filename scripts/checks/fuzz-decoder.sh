#!/usr/bin/env bash
# Fuzzes Decoder::decode with libFuzzer under AddressSanitizer and UBSan for a
# bounded time (QL_FUZZ_SECONDS, default 60); fails on a crash, a leak or a
# hang. $1: the test build directory (the fuzzer is built beneath it).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build/test}")
SECONDS_TO_RUN=${QL_FUZZ_SECONDS:-60}
OUT=$BUILD/fuzz-decoder
mkdir -p "$OUT/corpus" "$OUT/seeds"

SOURCES=(
    tests/harvester/decoder/DecoderFuzzer.cpp tests/harvester/decoder/YencReference.cpp tests/harvester/decoder/Base64Reference.cpp
    harvester/decoder/Decoder.cpp harvester/decoder/FileNaming.cpp harvester/decoder/TextScan.cpp
    harvester/decoder/UuDecoder.cpp harvester/decoder/YencDecoder.cpp harvester/decoder/YencSimd.cpp harvester/decoder/HugePages.cpp
    harvester/decoder/Base64Decoder.cpp harvester/decoder/Charset.cpp harvester/decoder/MimeMessage.cpp
    harvester/decoder/MimeBodyDecoders.cpp harvester/decoder/OutputFile.cpp harvester/decoder/TextIndex.cpp
    harvester/records/FileStat.cpp harvester/records/HistoryEntry.cpp
    harvester/records/HistoryIndex.cpp platform/FileSystem.cpp
    common/ActivityLog.cpp common/AllocationPanic.cpp common/ByteQueue.cpp common/SpareBuffer.cpp
    common/TextUtil.cpp
)
(cd "$ROOT" && clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -D_GNU_SOURCE -D_FILE_OFFSET_BITS=64 -I"$ROOT" "${SOURCES[@]}" -pthread -lisal -lz \
    -o "$OUT/decoder-fuzzer")

# Seeds: small articles from the real encoders, in news form (CR LF).
seeds=$OUT/seeds
head -c 700 /dev/urandom >"$seeds/data.bin"
crlf() { sed 's/$/\r/' "$1" >"$2"; }
if command -v uuencode >/dev/null; then
    uuencode "$seeds/data.bin" a.bin >"$seeds/uu.lf" && crlf "$seeds/uu.lf" "$OUT/corpus/uu"
fi
if command -v uuenview >/dev/null; then
    (cd "$seeds" && uuenview -x data.bin >xx.lf 2>/dev/null && uuenview -y data.bin >y.lf 2>/dev/null) || true
    [ -s "$seeds/xx.lf" ] && crlf "$seeds/xx.lf" "$OUT/corpus/xx"
    [ -s "$seeds/y.lf" ] && cp "$seeds/y.lf" "$OUT/corpus/y-lf"
fi
if command -v mpack >/dev/null; then
    (cd "$seeds" && rm -f mime.lf && mpack -s s -o mime.lf data.bin) && crlf "$seeds/mime.lf" "$OUT/corpus/mime"
fi
printf 'Content-Type: multipart/mixed; boundary="B"\r\n\r\n--B\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 u\r\n#86)C\r\n`\r\nend\r\n--B--\r\n' >"$OUT/corpus/mime-uu"
printf '=ybegin part=1 line=128 size=6 name=p\r\n=ypart begin=1 end=3\r\nkkk\r\n=yend\r\n=ybegin part=2 name=p\r\n=ypart begin=4 end=6\r\n..kk=@\r\n=yend\r\n' >"$OUT/corpus/ypart"

cd "$OUT"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ./decoder-fuzzer -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 corpus 2>"$OUT/fuzz.log" || {
    tail -60 "$OUT/fuzz.log"
    echo "fuzz-decoder: the fuzzer found a fault (artifacts in $OUT)" >&2
    exit 1
}
tail -3 "$OUT/fuzz.log"
echo "fuzz-decoder: no fault in ${SECONDS_TO_RUN}s"
