#!/usr/bin/env bash
# Builds bench_nntp, starts a private INN (tests/support/peers.sh), posts
# 200 MB of bodies and 5 000 small articles, and prints a serial PipelinedFetch's throughput
# beside a raw reader's, with their ratio, and getBody over TLS beside plain.
# Run as root (INN runs as user news).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${QL_BENCH_BUILD:-$ROOT/build/bench}
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_GUI=OFF -DQL_BUILD_TESTS=OFF \
    -DQL_BUILD_BENCH=ON >"$BUILD.cmake.log" 2>&1 || { cat "$BUILD.cmake.log"; exit 1; }
cmake --build "$BUILD" --target bench_nntp -j "$(nproc)" >/dev/null
DIR=$(mktemp -d /tmp/ql-bench-nntp.XXXXXX)
chmod 755 "$DIR"
cleanup() { "$ROOT/tests/support/peers.sh" stop "$DIR" || true; rm -rf "$DIR"; }
trap cleanup EXIT
"$ROOT/tests/support/peers.sh" start "$DIR" >/dev/null
# shellcheck disable=SC1091
. "$DIR/peers.env"
"$QL_INN_CTL" newgroup alt.bench.bodies >/dev/null
"$QL_INN_CTL" newgroup alt.bench.headers >/dev/null
mkdir -m 755 "$DIR/articles"
echo "generating and posting articles..."
"$BUILD/bench/nntp/bench_nntp" generate "$DIR/articles" alt.bench.bodies alt.bench.headers
"$QL_INN_POST" "$DIR"/articles/body-*
"$QL_INN_POST" "$DIR"/articles/head-*
rm -rf "$DIR/articles"
# The TLS reader serves the same articles with the test CA's certificate.
SSL_CERT_FILE=$QL_INN_TLS_CA "$BUILD/bench/nntp/bench_nntp" run "$QL_INN_SERVER" alt.bench.bodies \
    alt.bench.headers "$QL_INN_TLS_SERVER"
