#!/usr/bin/env bash
# Checks that every source of the program keeps to its layer's floor (docs/ARCHITECTURE.md):
#   text      includes nothing of config/, install/ or frontend/
#   config    nothing of install/ or frontend/
#   install   nothing of frontend/
#   platform  nothing of the program above it (text/, config/, install/, frontend/)
# and that outside src/platform/ no source includes a header beyond the freestanding C++ ones
# (and, in the text copy, the processor's intrinsics) or the platform's internals
# (platform/host_common.h), or tests the host with #if: the host is told by the build, never
# asked.
#   tools/check-layers.sh [SRC]      checks SRC (src/ by default); fails naming each breach
#   tools/check-layers.sh --planted  plants one breach of each rule in a copy of src/ and fails
#                                    unless the check finds every one of them
set -euo pipefail
cd "$(dirname "$0")/.."

# The layer folders above each one, which it may not include.
declare -A above=(
    [text]='config|install|frontend'
    [config]='install|frontend'
    [install]='frontend'
    [platform]='text|config|install|frontend'
)
# What a source outside src/platform/ may include in angle brackets.
allowed_system='cstddef|cstdint|cstring|cpuid\.h|emmintrin\.h|immintrin\.h'
# The macros that name a host or its compiler's system, which only src/platform/ may test.
host_macros='QURSETUP_DOS|_WIN32|_WIN64|WIN32|__MINGW32__|__CYGWIN__|_MSC_VER|__linux__|__gnu_linux__|__APPLE__|__MACH__|__unix__|__unix|unix|__FreeBSD__|__OpenBSD__|__NetBSD__|__DragonFly__|__sun|__MSDOS__|__DJGPP__'

# Prints the breaches found under their heading, and marks the check failed, when there are any.
report() {
    if [ -n "$2" ]; then
        echo "$1" >&2
        echo "$2" >&2
        failed=1
    fi
}

check() {
    local src=$1 failed=0 layer
    local upper=("$src/frontend" "$src/install" "$src/config" "$src/text")
    for layer in "${!above[@]}"; do
        report "$layer includes a layer above its own:" "$(grep -rnE \
            "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"(${above[$layer]})/" "$src/$layer" || true)"
    done
    report "a source outside src/platform/ includes a host header:" "$(grep -rnE \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "${upper[@]}" |
        grep -vE "#[[:space:]]*include[[:space:]]*<($allowed_system)>" || true)"
    report "a source outside src/platform/ includes the platform's internals:" "$(grep -rnE \
        '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/host_common\.h"' "${upper[@]}" || true)"
    report "a source outside src/platform/ tests the host with #if:" "$(grep -rnE \
        "^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*\\b($host_macros)\\b" "${upper[@]}" || true)"
    return "$failed"
}

# One planted breach a line: the file it goes into (under src/) and the line.
planted() {
    cat <<'EOF'
text/dos_text.cpp	#include "config/config.h"
text/dos_text.cpp	#include "install/install.h"
text/text_stream.h	#include "frontend/console.h"
config/config.cpp	#include "install/install.h"
config/config.h	#include "frontend/console.h"
install/install.cpp	#include "frontend/console.h"
platform/host_common.cpp	#include "text/dos_text.h"
platform/host.h	#include "config/config.h"
platform/dos/libc.cpp	#include "install/install.h"
platform/host_posix.cpp	#include "frontend/console.h"
install/text_copy.cpp	#include <unistd.h>
frontend/console.cpp	#include <windows.h>
install/install.cpp	#include "platform/host_common.h"
config/config.cpp	#ifdef _WIN32
text/dos_text.cpp	#if defined(__linux__)
frontend/main.cpp	#if defined(QURSETUP_DOS)
EOF
}

if [ "${1:-}" = --planted ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    check src || { echo "the tree itself breaks a floor" >&2; exit 1; }
    missed=0
    while IFS=$'\t' read -r file line; do
        rm -rf "$work/src"
        cp -R src "$work/src"
        printf '%s\n' "$line" >>"$work/src/$file"
        if check "$work/src" 2>/dev/null; then
            echo "not found: $line in src/$file" >&2
            missed=1
        fi
    done < <(planted)
    [ "$missed" -eq 0 ] || exit 1
    echo "layers: each of $(planted | wc -l) planted breaches is found"
    exit 0
fi

check "${1:-src}"
echo "layers: every source keeps to its floor"
