#!/usr/bin/env bash
# Sets up this machine (Debian 12) and runs every test: all tests with ctest,
# then the core tests again under AddressSanitizer and UBSan, then the extra
# checks in scripts/checks/. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$QL_ROOT"

# shellcheck disable=SC2046
ql_install_packages $(ql_listed_packages)

BUILD=${QL_TEST_BUILD:-$QL_ROOT/build/test}
ASAN_BUILD=${QL_ASAN_BUILD:-$QL_ROOT/build/asan}
TSAN_BUILD=${QL_TSAN_BUILD:-$QL_ROOT/build/tsan}
mkdir -p "$QL_ROOT/build"

ql_say "building ($BUILD)"
ql_build "$BUILD" -DQL_BUILD_GUI=ON -DQL_BUILD_TESTS=ON -DQL_WERROR=ON
ql_say "building with sanitizers ($ASAN_BUILD)"
ql_build "$ASAN_BUILD" -DQL_BUILD_GUI=OFF -DQL_BUILD_TESTS=ON -DQL_SANITIZE=ON -DQL_WERROR=ON
ql_say "building with ThreadSanitizer ($TSAN_BUILD)"
ql_build "$TSAN_BUILD" -DQL_BUILD_GUI=OFF -DQL_BUILD_TESTS=ON -DQL_TSAN=ON -DQL_WERROR=ON

# Real peers (news server, SOCKS proxies) on loopback for the tests.
PEERS_DIR=$(mktemp -d /tmp/ql-peers.XXXXXX)
chmod 755 "$PEERS_DIR"
stop_peers() {
    [ -x tests/support/peers.sh ] && tests/support/peers.sh stop "$PEERS_DIR" || true
    rm -rf "$PEERS_DIR"
}
trap stop_peers EXIT
if [ -x tests/support/peers.sh ]; then
    ql_say "starting peers"
    tests/support/peers.sh start "$PEERS_DIR"
    set -a
    # shellcheck disable=SC1091
    source "$PEERS_DIR/peers.env"
    set +a
fi

status=0
ql_say "tests"
(cd "$BUILD" && ctest --output-on-failure --no-tests=error -j "$QL_JOBS") || status=1
ql_say "core tests under AddressSanitizer and UBSan"
(cd "$ASAN_BUILD" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --no-tests=error -L core -j "$QL_JOBS") || status=1
ql_say "core tests under ThreadSanitizer"
(cd "$TSAN_BUILD" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --output-on-failure --no-tests=error -L core -j "$QL_JOBS") || status=1

export QL_ASAN_BUILD=$ASAN_BUILD
for check in scripts/checks/*.sh; do
    [ -f "$check" ] || continue
    ql_say "check: $check"
    bash "$check" "$BUILD" || status=1
done

if [ $status -eq 0 ]; then ql_say "all tests passed"; else ql_say "FAILURES"; fi
exit $status
