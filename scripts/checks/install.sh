#!/usr/bin/env bash
# Installing Quarlen: `cmake --install` into a temporary prefix gives the
# programs, their data files, the desktop entry, the icon and the manual
# pages in the usual places; the programs find "ql.hlp" and "mimes" there;
# the desktop entry passes desktop-file-validate and each manual page renders
# with man -l without a warning.
#
#   scripts/checks/install.sh BUILD   installs the given build (scripts/test.sh)
#   scripts/checks/install.sh         from a fresh clone of HEAD: configure,
#                                     build the installed programs, install
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$(mktemp -d /tmp/ql-install.XXXXXX)
trap 'rm -rf "$work"' EXIT

build=${1:-}
if [ -z "$build" ]; then
    git clone -q "$root" "$work/src"
    build=$work/build
    cmake -S "$work/src" -B "$build" -G Ninja -DQL_BUILD_GUI=ON -DQL_BUILD_TESTS=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/cmake.log" 2>&1 || {
        cat "$work/cmake.log"
        exit 1
    }
    known=$(cmake --build "$build" --target help)
    for t in qlharvest qldecode ql_datafile_probe grpfetch qlmain; do
        grep -q "^$t:" <<<"$known" || continue
        cmake --build "$build" --target "$t" -j "$(nproc)" >"$work/build.log" 2>&1 || {
            tail -40 "$work/build.log"
            exit 1
        }
    done
fi
build=$(cd "$build" && pwd)
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

status=0
fail() {
    echo "install: $*" >&2
    status=1
}

programs="qlharvest qldecode"
if grep -q '^QL_BUILD_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
    programs="$programs grpfetch"
    # qlmain, the desktop entry's program, once the build has it.
    [ -d apps/qlmain ] && programs="$programs qlmain"
fi
for p in $programs; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p missing"
done
for f in share/quarlen/ql.hlp share/quarlen/mimes share/applications/quarlen.desktop \
    share/icons/hicolor/scalable/apps/quarlen.svg; do
    [ -f "$prefix/$f" ] || fail "$f missing"
done
cmp -s resources/mimes "$prefix/share/quarlen/mimes" || fail "mimes differs from resources/mimes"

"$prefix/bin/qlharvest" --help >/dev/null || fail "qlharvest --help failed"
"$prefix/bin/qldecode" --help >/dev/null || fail "qldecode --help failed"

# The programs look beside themselves first, then in PREFIX/share/quarlen.
probe=$build/tests/platform/ql_datafile_probe
if [ -x "$probe" ]; then
    cp "$probe" "$prefix/bin/"
    found=$("$prefix/bin/ql_datafile_probe")
    expected="$prefix/bin/../share/quarlen/ql.hlp
$prefix/bin/../share/quarlen/mimes"
    [ "$found" = "$expected" ] || fail "data files found at: $found"
    rm "$prefix/bin/ql_datafile_probe"
else
    fail "no $probe (configure with QL_BUILD_TESTS=ON)"
fi

desktop-file-validate "$prefix/share/applications/quarlen.desktop" || fail "desktop entry invalid"
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/quarlen.desktop")
if [[ " $programs " == *" qlmain "* ]]; then
    # The program after "env" and the variables the entry sets.
    read -r -a words <<<"$exec_line"
    i=0
    [ "${words[0]}" = env ] && i=1
    while [[ ${words[$i]} == *=* ]]; do i=$((i + 1)); done
    [ -x "$prefix/bin/${words[$i]}" ] || fail "the desktop entry's Exec= is not installed"
fi

for page in qlmain qlharvest qldecode grpfetch; do
    file=$prefix/share/man/man1/$page.1
    if [ ! -f "$file" ]; then
        fail "man page $page.1 missing"
        continue
    fi
    if ! out=$(MANWIDTH=80 man --warnings -l "$file" 2>"$work/man.err") || [ -s "$work/man.err" ]; then
        cat "$work/man.err" >&2
        fail "man -l $page.1 failed or warned"
    fi
    grep -q "^NAME" <<<"$out" || fail "man page $page.1 renders without NAME"
done

if [ $status -eq 0 ]; then
    echo "install: $(find "$prefix" -type f | wc -l) files under a temporary prefix, all found"
fi
exit $status
