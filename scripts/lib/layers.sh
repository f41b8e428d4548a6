#!/usr/bin/env bash
# The layers of the source tree: a folder includes only the folders listed
# before it (or beside it on the same row), and no file outside gui/ and the
# two Qt programs includes a Qt header. Prints each offending include.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

# Rows from the lowest layer up; folders on one row may include each other.
rows=(
    "common"
    "platform"
    "nntp newsgroup"
    "harvester/config"
    "harvester/forms"
    "harvester/records harvester/headers"
    "harvester/decoder harvester/multipart harvester/netscape"
    "harvester/tree"
    "harvester/launch"
    "harvester/port"
    "harvester/run"
    "fetcher"
    "gui"
    "apps"
)
declare -A level
for i in "${!rows[@]}"; do
    for folder in ${rows[$i]}; do level[$folder]=$i; done
done

# The layer folder of a path: the longest listed folder it lies in.
folder_of() {
    local path=$1 best=""
    for folder in "${!level[@]}"; do
        case $path in "$folder"/*) [ ${#folder} -gt ${#best} ] && best=$folder ;; esac
    done
    echo "$best"
}

status=0
while IFS= read -r file; do
    from=$(folder_of "$file")
    [ -n "$from" ] || continue
    while IFS= read -r target; do
        to=$(folder_of "$target")
        [ -n "$to" ] || continue
        if [ "${level[$to]}" -gt "${level[$from]}" ]; then
            echo "$file includes $target (a higher layer)" >&2
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.h' '*.cpp')

qt=$(git ls-files '*.h' '*.cpp' | grep -vE '^(gui|tests/gui|bench)/|^apps/(qlmain|grpfetch)/' |
    xargs -r grep -lE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Q[A-Za-z]' || true)
if [ -n "$qt" ]; then
    echo "files outside gui/ and the Qt programs that include Qt headers:" >&2
    echo "$qt" >&2
    status=1
fi
[ $status -eq 0 ] && echo "layers: every include goes to the same or a lower layer; Qt only in gui/ and the Qt programs"
exit $status
