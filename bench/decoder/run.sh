#!/usr/bin/env bash
# Builds qldecode and bench_decoder_loops (Release), makes 100 MB inputs with
# CR LF line ends from the real encoders, and times qldecode beside the peers
# that decode each format; then runs the in-memory loop benchmark.
# Needs uudeview, sharutils, mpack, coreutils and python3-yenc.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${QL_BENCH_BUILD:-$ROOT/build/bench}
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_GUI=OFF -DQL_BUILD_TESTS=OFF \
    -DQL_BUILD_BENCH=ON >"$BUILD.cmake.log" 2>&1 || { cat "$BUILD.cmake.log"; exit 1; }
cmake --build "$BUILD" --target qldecode bench_decoder_loops -j "$(nproc)" >/dev/null
DIR=$(mktemp -d "${TMPDIR:-/tmp}/ql-bench-decoder.XXXXXX")
trap 'rm -rf "$DIR"' EXIT
/usr/bin/python3 "$ROOT/bench/decoder/compare.py" "$BUILD/apps/qldecode/qldecode" "$DIR" "${QL_BENCH_RUNS:-5}"
"$BUILD/bench/decoder/bench_decoder_loops" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true
