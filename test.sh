#!/usr/bin/env bash
# Builds qursetup and its tests with AddressSanitizer and UndefinedBehaviorSanitizer, cross-builds
# the DOS and the Windows programs, then runs every test: the fuzz targets briefly, the
# packages, and the whole ctest suite, the end-to-end tests once more against the Windows
# program under Wine and against the DOS program in DOSBox.
set -euo pipefail
cd "$(dirname "$0")"
. tools/need-packages.sh
if command -v dpkg-query >/dev/null; then
    need_packages cmake g++ make libgtest-dev clang-format tmux dosbox clang-14 libclang-rt-14-dev \
        g++-mingw-w64-x86-64-posix wine wine64 nasm lintian file mtools dosfstools
fi
jobs=$(nproc 2>/dev/null || echo 2)

# The code is kept formatted with the repository's .clang-format.
if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
fi

# The DOS program, QURSETUP.COM.
cmake --preset dos -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset dos | grep 'QURSETUP.COM:'

# The Windows program, and a Wine prefix for it beside it, made once.
cmake --preset windows -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset windows -j "$jobs" >/dev/null
export WINEPREFIX="$PWD/build-win/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset DISPLAY
# The prefix is made once, before the tests run in parallel. Then a new wineserver is started
# and kept for the whole run: with one that exits 3 s after its last client, a run that
# starts just then finds it on its way out, and Wine gives up at once.
[ -d "$WINEPREFIX" ] || wineboot -i </dev/null >/dev/null 2>&1 || true
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT

cmake --preset test -DQURSETUP_WINE_EXE="$PWD/build-win/qursetup.exe" \
    -DQURSETUP_DOS_COM="$PWD/build-dos/QURSETUP.COM" >/dev/null
cmake --build --preset test -j "$jobs"
# The fuzz targets, briefly (fuzz/run.sh runs them for longer).
fuzz/run.sh 20
tools/check-packages.sh
ctest --preset test -j "$jobs"
