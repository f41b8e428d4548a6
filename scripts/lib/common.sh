# Shared by the project's scripts: package installation and building.
# shellcheck shell=bash

QL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QL_JOBS=$(nproc 2>/dev/null || echo 2)

ql_say() { printf '==> %s\n' "$*"; }

# The Debian packages listed in scripts/deps/*.packages (one per line, '#' comments).
ql_listed_packages() {
    cat "$QL_ROOT"/scripts/deps/*.packages 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u
}

# Installs the missing packages with apt-get (as root), or prints the exact
# line to run and stops.
ql_install_packages() {
    local missing=() p
    for p in "$@"; do
        [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Run as root:" >&2
        echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    ql_say "installing: ${missing[*]}"
    # Hooks that must run before the packages' own post-install steps.
    local hook
    for hook in "$QL_ROOT"/scripts/deps/*.preinstall; do [ -f "$hook" ] && bash "$hook"; done
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || true
    if ! apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
        # A package whose post-install step failed is mended by the hooks, then configured again.
        for hook in "$QL_ROOT"/scripts/deps/*.postinstall; do [ -f "$hook" ] && bash "$hook"; done
        dpkg --configure -a
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# ql_build DIR [cmake options...]: configures and builds with all cores.
ql_build() {
    local dir=$1
    shift
    cmake -S "$QL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.cmake.log" 2>&1 || {
        cat "$dir.cmake.log"
        return 1
    }
    cmake --build "$dir" -j "$QL_JOBS"
}
