#!/usr/bin/env bash
# Desktop check: qlmain on a real X server (Xvfb, 1280x900, with the openbox
# window manager) driven by the keyboard alone (xdotool), as a new user
# would: the empty start, adding a news server (the real INN of the peers)
# and a group, the configuration's Output page with its default folder, Go,
# opening the harvested file, "Host News Groups" with Refresh twice, help
# from that dialog, and quitting. A picture of the screen is saved at each
# step in BUILD/pictures/desktop/. It fails when the harvested file differs
# from the posted one, the file was not opened, or qlmain does not end.
# $1: the test build directory. Uses the peers of scripts/test.sh
# (peers.env in the environment), or starts its own.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/test}
BUILD=$(cd "$BUILD" && pwd)
QLMAIN=$BUILD/bin/qlmain
[ -x "$QLMAIN" ] || {
    echo "desktop: $QLMAIN is not built (QL_BUILD_GUI=ON)" >&2
    exit 1
}
for tool in Xvfb xdotool import openbox; do
    command -v "$tool" >/dev/null || {
        echo "desktop: $tool is missing (scripts/deps/desktop.packages)" >&2
        exit 1
    }
done

WORK=$(mktemp -d /tmp/ql-desktop.XXXXXX)
chmod 755 "$WORK"
SHOTS=$BUILD/pictures/desktop
rm -rf "$SHOTS"
mkdir -p "$SHOTS"
OWN_PEERS=
XVFB=
WM=
QL=
cleanup() {
    for pid in $QL $WM $XVFB; do kill "$pid" 2>/dev/null || true; done
    if [ -n "$OWN_PEERS" ]; then
        "$ROOT/tests/support/peers.sh" stop "$OWN_PEERS" >/dev/null 2>&1 || true
        rm -rf "$OWN_PEERS"
    fi
    if [ -n "${QL_DESKTOP_KEEP:-}" ]; then echo "desktop: work directory $WORK" >&2; else rm -rf "$WORK"; fi
    true
}
trap cleanup EXIT
fail() {
    echo "desktop: $*" >&2
    shot failed || true
    exit 1
}
if [ -z "${QL_INN_SERVER:-}" ]; then
    OWN_PEERS=$(mktemp -d /tmp/ql-desktop-peers.XXXXXX)
    chmod 755 "$OWN_PEERS"
    "$ROOT/tests/support/peers.sh" start "$OWN_PEERS" >/dev/null
    set -a
    # shellcheck disable=SC1091
    source "$OWN_PEERS/peers.env"
    set +a
fi

# One uuencoded picture in a group of its own.
GROUP=alt.binaries.ql.desktop$$
"$QL_INN_CTL" newgroup "$GROUP" >/dev/null
head -c 30000 /dev/urandom >"$WORK/photo.gif"
(cd "$WORK" && uuencode photo.gif photo.gif >photo.uu)
{
    printf 'Path: ql-desktop!not-for-mail\nFrom: poster@example.com\nNewsgroups: %s\n' "$GROUP"
    printf 'Subject: A photo - photo.gif\nMessage-ID: <desktop%s@ql.test>\n' "$$"
    printf 'Date: %s\nLines: %s\n\n' "$(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S +0000')" \
        "$(wc -l <"$WORK/photo.uu")"
    cat "$WORK/photo.uu"
} >"$WORK/article"
"$QL_INN_POST" "$WORK/article"

# A user of their own; the MIME table of that user opens every file with a
# recorder, so that opening is seen without a viewer.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
mkdir -p "$XDG_CONFIG_HOME/quarlen" "$WORK/news"
# shellcheck disable=SC2016  # $1 is the recorder's own
printf '#!/bin/sh\necho "$1" >>%s/opened\n' "$WORK" >"$WORK/open.sh"
chmod 755 "$WORK/open.sh"
printf 'Default * %s %%1\n' "$WORK/open.sh" >"$XDG_CONFIG_HOME/quarlen/mimes"
: >"$WORK/news/groups"

# A display of our own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    kill -0 "$XVFB" 2>/dev/null || fail "Xvfb did not start: $(tail -3 "$WORK/xvfb.log")"
    sleep 0.1
done
[ -s "$WORK/display" ] || fail "Xvfb gave no display"
export DISPLAY=:$(head -1 "$WORK/display")
unset QT_QPA_PLATFORM
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$WORK/wm.log" 2>&1 &
WM=$!
sleep 1

STEP=0
shot() {
    STEP=$((STEP + 1))
    import -window root "$SHOTS/$(printf '%02d' $STEP)-$1.png"
}
# Waits (at most 20 s) for a window whose title matches, and brings it the keyboard.
window() {
    local id
    id=$(timeout 20 xdotool search --sync --onlyvisible --name "$1" | tail -1) || fail "no window \"$1\""
    timeout 5 xdotool windowactivate --sync "$id" 2>/dev/null ||
        timeout 5 xdotool windowfocus --sync "$id" || fail "window \"$1\" cannot take the keyboard"
    sleep 0.3
}
key() {
    xdotool key --clearmodifiers "$@"
    sleep 0.5
}
type_text() {
    xdotool type --delay 30 "$1"
    sleep 0.3
}

cd "$WORK/news"
"$QLMAIN" >"$WORK/qlmain.out" 2>&1 &
QL=$!
window '^Quarlen( +v.*)?$'
sleep 1
shot empty-start

key Insert
window 'News Server Configuration'
type_text "$QL_INN_SERVER"
shot server-dialog
key Return
window '^Quarlen( +v.*)?$'
shot server-added

key Home shift+F10
key g
window 'Group'
type_text "$GROUP"
shot group-dialog
key Return
window '^Quarlen( +v.*)?$'
shot group-added

key ctrl+comma
window 'Quarlen Configuration'
for _ in 1 2 3 4 5 6; do key ctrl+Next; done
key alt+d
shot output-default
key alt+c
sleep 1
# A missing folder is offered to be made (Yes is the default): the notebook is still up.
if xdotool search --onlyvisible --name 'Quarlen Configuration' >/dev/null 2>&1; then
    shot make-folder
    key Return
fi
window '^Quarlen( +v.*)?$'
shot configured

key ctrl+g
for _ in $(seq 60); do
    [ -f "$WORK/news/groups" ] && grep -q "Group=$GROUP,1," "$WORK/news/groups" && break
    [ -n "$(find "$HOME" "$WORK/news" -name photo.gif 2>/dev/null)" ] && break
    sleep 0.5
done
sleep 2
shot harvested
harvested=$(find "$HOME" "$WORK/news" -name photo.gif | head -1)
[ -n "$harvested" ] || fail "photo.gif was not harvested"
cmp -s "$harvested" "$WORK/photo.gif" || fail "the harvested photo.gif differs"

key Home Down Down Return
for _ in $(seq 20); do [ -s "$WORK/opened" ] && break; sleep 0.25; done
grep -q 'photo.gif' "$WORK/opened" 2>/dev/null || fail "the harvested file was not opened"
shot opened

key Home shift+F10
key g
window 'Group'
key alt+l
window 'Host News Groups'
shot host-groups
for round in 1 2; do
    key alt+r
    sleep 3
    shot "refresh-$round"
done
key F1
sleep 1
shot help-over-dialog
key Escape
window 'Host News Groups'
key Escape
window 'Group'
key Escape
window '^Quarlen( +v.*)?$'

key ctrl+q
sleep 0.5
shot quit-question
key Return
for _ in $(seq 40); do kill -0 "$QL" 2>/dev/null || break; sleep 0.25; done
kill -0 "$QL" 2>/dev/null && fail "qlmain did not end"
wait "$QL" || fail "qlmain ended with status $?"
QL=
grep -q "$GROUP" "$WORK/news/groups" || fail "groups does not name the group"
echo "desktop: passed; pictures in $SHOTS"
