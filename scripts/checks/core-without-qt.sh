#!/usr/bin/env bash
# The core library has no Qt. Proof from the build without the GUI
# ($QL_ASAN_BUILD, where Qt is never looked for): it is configured without
# the GUI, none of its sources includes a Qt header, and nothing in it links Qt.
# Then the layers of the source tree (scripts/lib/layers.sh): each folder
# includes only lower ones, and Qt headers appear only in gui/ and the Qt programs.
set -euo pipefail
cd "$(dirname "$0")/../.."

nogui=${QL_ASAN_BUILD:-build/asan}
[ -f "$nogui/CMakeCache.txt" ] || {
    echo "no build without the GUI at $nogui" >&2
    exit 1
}
status=0
if ! grep -q '^QL_BUILD_GUI:BOOL=OFF' "$nogui/CMakeCache.txt"; then
    echo "$nogui is not a build without the GUI" >&2
    status=1
fi
sources=$(sed -n 's/^ *"file": "\(.*\)",*$/\1/p' "$nogui/compile_commands.json" | sort -u)
hits=$(echo "$sources" | xargs -r grep -lE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Q[A-Za-z]' || true)
if [ -n "$hits" ]; then
    echo "core sources that include Qt headers:" >&2
    echo "$hits" >&2
    status=1
fi
qt=$(grep -rlE 'Qt6|libQt' --include=link.txt "$nogui" 2>/dev/null || true)
if [ -n "$qt" ]; then
    echo "targets linked with Qt in the build without the GUI:" >&2
    echo "$qt" >&2
    status=1
fi
[ $status -eq 0 ] && echo "core: $(echo "$sources" | wc -l) sources built and linked without Qt"
bash scripts/lib/layers.sh || status=1
exit $status
