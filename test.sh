#!/usr/bin/env bash
# Builds qursetup and its tests with AddressSanitizer and UndefinedBehaviorSanitizer, cross-builds
# the DOS and the Windows programs, then runs every test: the fuzz targets briefly, the
# packages, and the whole ctest suite, the end-to-end tests once more against the Windows
# program under Wine and against the DOS program in DOSBox and in DOSBox-X (the npm package
# emulators, under Node). The Linux programs for arm64, armhf (for the ARMv6 Pi too) and i686
# and the 32-bit Windows program are cross-built too; in the same ctest run their unit tests
# (under qemu-user for ARM) and the scenario table run against each of them.
set -euo pipefail
cd "$(dirname "$0")"
. tools/need-packages.sh
if command -v dpkg-query >/dev/null; then
    need_packages cmake g++ make libgtest-dev clang-format tmux dosbox clang-14 libclang-rt-14-dev \
        g++-mingw-w64-x86-64-posix wine wine64 nasm lintian file mtools dosfstools \
        g++-aarch64-linux-gnu g++-arm-linux-gnueabi g++-i686-linux-gnu googletest qemu-user \
        g++-mingw-w64-i686-posix
    # 32-bit Wine comes from Debian's i386 architecture. Where it cannot be had, the 32-bit
    # Windows suite is reported as skipped.
    if [ "$(id -u)" -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386 || true
    fi
    (need_packages wine32:i386) || echo "No 32-bit Wine (wine32:i386): the wine32 suite is skipped."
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
# The 32-bit Windows program. Where 32-bit Wine is there (its loader /usr/lib/wine/wine), it
# gets a 32-bit prefix of its own beside it, with its own wineserver, kept the same way.
cmake --preset windows-x86 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset windows-x86 -j "$jobs" >/dev/null
wine32=(-DQURSETUP_WINE32_EXE=)
prefix32=""
if [ -x /usr/lib/wine/wine ]; then
    prefix32="$PWD/build-win32/wineprefix"
    [ -d "$prefix32" ] ||
        WINEPREFIX="$prefix32" WINEARCH=win32 wineboot -i </dev/null >/dev/null 2>&1 || true
    WINEPREFIX="$prefix32" wineserver -k 2>/dev/null || true
    WINEPREFIX="$prefix32" wineserver -w 2>/dev/null || true
    WINEPREFIX="$prefix32" wineserver -p </dev/null >/dev/null 2>&1
    wine32=(-DQURSETUP_WINE32_EXE="$PWD/build-win32/qursetup.exe")
fi
trap 'wineserver -k 2>/dev/null || true
      [ -z "$prefix32" ] || WINEPREFIX="$prefix32" wineserver -k 2>/dev/null || true' EXIT

# The Linux programs for ARM and 32-bit x86, with their unit tests (no sanitizers). The build's
# output is shown only when it fails: the static link of GoogleTest always warns of getaddrinfo.
cross=()
for target in arm64 armhf i686; do
    cmake --preset "linux-$target" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    cmake --build --preset "linux-$target" -j "$jobs" >"build-$target/build.log" 2>&1 ||
        { cat "build-$target/build.log"; exit 1; }
    cross+=("$PWD/build-$target")
done

# DOSBox-X as a second DOS for the DOS program: the npm package emulators, at the version that
# its lock file pins, installed into the build tree (no install scripts run). Node is on the
# machines that run this; elsewhere Debian's nodejs and npm are installed.
command -v node >/dev/null && command -v npm >/dev/null || need_packages nodejs npm
emulators="$PWD/build-test/dosboxx"
mkdir -p "$emulators"
cp tests/peers/dosboxx/package.json tests/peers/dosboxx/package-lock.json "$emulators/"
(cd "$emulators" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
# A Node too old to load the package leaves the DOSBox-X suite unconfigured, shown as skipped.
dosboxx=(-DQURSETUP_EMULATORS_DIR="$emulators/node_modules")
node -e 'require(process.argv[1]); if (!globalThis.emulators) process.exit(1)' \
    "$emulators/node_modules/emulators" >/dev/null 2>&1 || {
    echo "Node $(node --version) cannot load the npm package emulators: the dosboxx suite is skipped."
    dosboxx=(-DQURSETUP_EMULATORS_DIR=)
}

cmake --preset test -DQURSETUP_WINE_EXE="$PWD/build-win/qursetup.exe" \
    -DQURSETUP_DOS_COM="$PWD/build-dos/QURSETUP.COM" "${wine32[@]}" \
    "${dosboxx[@]}" \
    -DQURSETUP_CROSS_BUILDS="$(IFS=';'; echo "${cross[*]}")" >/dev/null
cmake --build --preset test -j "$jobs"
# The fuzz targets, briefly (fuzz/run.sh runs them for longer).
fuzz/run.sh 20
tools/check-packages.sh
ctest --preset test -j "$jobs"
