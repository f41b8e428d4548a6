#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine (as root): installs what is
# needed, builds qlmain, starts a private INN 2 news server on loopback,
# posts sample binaries into a test group (single-part uuencode, multipart
# yEnc posted out of order, MIME Base64, one repost), writes a configuration
# that points at the server and shows the harvester's window on it: with a
# display the window opens for you to press "Go !"; without one qlmain runs
# unattended on the offscreen platform and a picture of its window is saved.
# Then it shows what was harvested where.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$QL_ROOT"

# shellcheck disable=SC2046
ql_install_packages $(ql_listed_packages)

BUILD=${QL_DEMO_BUILD:-$QL_ROOT/build/demo}
mkdir -p "$QL_ROOT/build"
ql_say "building qlmain ($BUILD)"
cmake -S "$QL_ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_BUILD_GUI=ON \
    -DQL_BUILD_TESTS=OFF >"$BUILD.cmake.log" 2>&1 || {
    cat "$BUILD.cmake.log"
    exit 1
}
cmake --build "$BUILD" --target qlmain -j "$QL_JOBS" >/dev/null
QLMAIN=$BUILD/bin/qlmain

# A private news server (and the test peers beside it), stopped again at exit.
PEERS=$(mktemp -d /tmp/ql-demo-peers.XXXXXX)
chmod 755 "$PEERS"
trap '"$QL_ROOT"/tests/support/peers.sh stop "$PEERS" >/dev/null 2>&1 || true; rm -rf "$PEERS"' EXIT
ql_say "starting a local INN 2 news server"
tests/support/peers.sh start "$PEERS" >/dev/null
# shellcheck disable=SC1091
source "$PEERS/peers.env"
GROUP=alt.binaries.quarlen.demo$$
"$QL_INN_CTL" newgroup "$GROUP" >/dev/null

WORK=${QL_DEMO_DIR:-$(mktemp -d /tmp/ql-demo.XXXXXX)}
mkdir -p "$WORK/samples" "$WORK/posts" "$WORK/out" "$WORK/parts"
cd "$WORK/samples"

# Sample files.
head -c 61440 /dev/urandom >photo.gif
head -c 307200 /dev/urandom >song.mp3
head -c 40960 /dev/urandom >manual.pdf

serial=0
# post SUBJECT BODYFILE [EXTRA-HEADERS-FILE]
post() {
    serial=$((serial + 1))
    local art=$WORK/posts/article$serial.txt lines
    lines=$(wc -l <"$2")
    {
        printf 'Path: quarlen-demo!not-for-mail\nFrom: Demo Poster <demo@example.com>\n'
        printf 'Newsgroups: %s\nSubject: %s\n' "$GROUP" "$1"
        printf 'Message-ID: <demo%s.%s@quarlen.demo>\n' "$$" "$serial"
        printf 'Date: %s\nLines: %s\n' "$(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S +0000')" "$lines"
        [ -n "${3:-}" ] && cat "$3"
        printf '\n'
        cat "$2"
    } >"$art"
    "$QL_INN_POST" "$art"
    echo "  posted: $1"
}

ql_say "posting sample binaries to $GROUP"
uuencode photo.gif photo.gif >photo.uu
post "Holiday photo - photo.gif" photo.uu
uuenview -y -300 -od . song.mp3 >/dev/null
parts=(song.0*)
total=${#parts[@]}
# Parts out of order: the last first.
for ((i = total; i >= 1; i--)); do
    post "Demo song - \"song.mp3\" yEnc ($i/$total)" "$(printf 'song.%03d' "$i")"
done
mpack -s "manual" -o manual.msg manual.pdf
# mpack writes a whole mail message: its MIME headers go into the article's header.
awk 'NR==1,/^$/' manual.msg | grep -E -i '^(Mime-Version|Content-)' >manual.hdr
awk 'f; /^$/ {f=1}' manual.msg >manual.body
post "The manual (MIME) - manual.pdf" manual.body manual.hdr
post "Holiday photo again - photo.gif" photo.uu

cd "$WORK"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then WINDOW=1; else WINDOW=0; fi
# Unattended mode (the first UserInterface value) only without a display.
cat >groups <<CONF
Config
    OutputDir=$WORK/out
    PartsDir=$WORK/parts
    MultipartEnabled=1
    LogFile=$WORK/logfile.txt
    LoggingEnabled=1
    UserInterface=$((1 - WINDOW)),0,0,0,0
    NumServers=1

Server
    Name=$QL_INN_SERVER
    NumGroups=1
    Group=$GROUP,0,0k,Expanded,Include
CONF

set +e
if [ "$WINDOW" = 1 ]; then
    ql_say "opening qlmain in $WORK on the local news server $QL_INN_SERVER"
    echo "  press \"Go !\" to harvest $GROUP, then close the window to see the results"
    echo "  (a qlmain of yours that is already open comes to the front instead)"
    "$QLMAIN"
    rc=$?
else
    PICTURE=$WORK/qlmain-window.png
    ql_say "no display: running qlmain unattended on the offscreen platform in $WORK"
    RUNTIME=$(mktemp -d /tmp/ql-demo-run.XXXXXX)
    XDG_RUNTIME_DIR=$RUNTIME QT_QPA_PLATFORM=offscreen QL_WINDOW_PICTURE=$PICTURE "$QLMAIN" \
        2> >(grep -v 'propagateSizeHints' >&2)
    rc=$?
    rm -rf "$RUNTIME"
    if [ -f "$PICTURE" ]; then
        echo "  picture of the window after the run: $PICTURE"
    else
        echo "  no picture of the window was saved"
        rc=1
    fi
fi
set -e
echo "qlmain exit status: $rc"

ql_say "harvested files in $WORK/out/$GROUP"
status=0
for f in photo.gif song.mp3 manual.pdf; do
    if cmp -s "samples/$f" "out/$GROUP/$f"; then
        printf '  %-12s %8d bytes  identical to the posted file\n' "$f" "$(stat -c %s "out/$GROUP/$f")"
    else
        printf '  %-12s MISSING OR DIFFERENT\n' "$f"
        status=1
    fi
done
ls -l "out/$GROUP"
ql_say "from the activity log ($WORK/logfile.txt)"
grep -E 'Connected to|Processing group|Decoded|A repost|part-multipart|Finished' logfile.txt | sed 's/^/  /'
ql_say "the group's next article in $WORK/groups"
grep "Group=$GROUP" groups | sed 's/^/  /'
[ $rc -eq 0 ] || status=1
exit $status
