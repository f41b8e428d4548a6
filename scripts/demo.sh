#!/usr/bin/env bash
# Sets up this machine (Debian 12), builds every program, and runs the main
# job. Interim: the harvest itself comes with the harvest engine; until then
# this builds everything and says so.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$QL_ROOT"

# shellcheck disable=SC2046
ql_install_packages $(ql_listed_packages)

BUILD=${QL_DEMO_BUILD:-$QL_ROOT/build/demo}
mkdir -p "$QL_ROOT/build"
ql_say "building ($BUILD)"
ql_build "$BUILD" -DQL_BUILD_GUI=ON -DQL_BUILD_TESTS=OFF

ql_say "built: $BUILD"
echo "The harvest comes with the harvest engine, which is not built yet:"
echo "this script will then start a local news server and harvest from it."
