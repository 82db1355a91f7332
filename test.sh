#!/usr/bin/env bash
# Builds qursetup and its tests with AddressSanitizer and UndefinedBehaviorSanitizer, cross-builds
# the DOS and the Windows programs, the Linux programs for arm64, armhf (for the ARMv6 Pi too)
# and i686, the fuzz targets, the ThreadSanitizer build of the unit tests and the release build
# that the packages come from, then runs the whole ctest suite: the formatting, the fuzz
# targets briefly, the tests that start the background sync and the fault sweep under
# ThreadSanitizer, the packages, the end-to-end tests once more against the Windows programs
# under Wine (each prefix's wineserver a fixture of its own) and against the DOS program in
# DOSBox and in DOSBox-X (the npm package emulators, under Node), and the cross builds' unit
# tests (under qemu-user for ARM) and the scenario table against each of their programs.
set -euo pipefail
cd "$(dirname "$0")"
. tools/need-packages.sh
if command -v dpkg-query >/dev/null; then
    need_packages cmake g++ make libgtest-dev clang-format tmux dosbox clang-14 libclang-rt-14-dev \
        g++-mingw-w64-x86-64-posix wine wine64 nasm lintian file mtools dosfstools unzip \
        g++-aarch64-linux-gnu g++-arm-linux-gnueabi g++-i686-linux-gnu googletest qemu-user fusefat \
        g++-mingw-w64-i686-posix libcap2-bin
    # 32-bit Wine comes from Debian's i386 architecture. Where it cannot be had, the 32-bit
    # Windows suite is reported as skipped.
    if [ "$(id -u)" -eq 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386 || true
    fi
    (need_packages wine32:i386) || echo "No 32-bit Wine (wine32:i386): the wine32 suite is skipped."
fi
jobs=$(nproc 2>/dev/null || echo 2)

# The DOS program, QURSETUP.COM.
cmake --preset dos -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset dos | grep 'QURSETUP.COM:'

# The Windows program. Its Wine prefix (build-win/wineprefix) and wineserver are ctest's.
cmake --preset windows -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset windows -j "$jobs" >/dev/null
# The 32-bit Windows program, tested where 32-bit Wine is there (its loader /usr/lib/wine/wine),
# in a 32-bit prefix of its own beside it (build-win32/wineprefix).
cmake --preset windows-x86 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset windows-x86 -j "$jobs" >/dev/null
wine32=(-DQURSETUP_WINE32_EXE=)
if [ -x /usr/lib/wine/wine ]; then
    wine32=(-DQURSETUP_WINE32_EXE="$PWD/build-win32/qursetup.exe")
fi

# The Linux programs for ARM and 32-bit x86, with their unit tests (no sanitizers). The build's
# output is shown only when it fails: the static link of GoogleTest always warns of getaddrinfo.
cross=()
# A build-armhf/ from before the ARMv6 build holds Debian's armhf compiler, which CMake keeps
# once it has chosen one: such a folder is made afresh.
if grep -q 'arm-linux-gnueabihf' build-armhf/CMakeCache.txt 2>/dev/null; then rm -rf build-armhf; fi
for target in arm64 armhf i686; do
    cmake --preset "linux-$target" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    cmake --build --preset "linux-$target" -j "$jobs" >"build-$target/build.log" 2>&1 ||
        { cat "build-$target/build.log"; exit 1; }
    cross+=("$PWD/build-$target")
done

# The fuzz targets (clang-14, build-fuzz/), which ctest runs briefly; fuzz/run.sh runs them for
# longer.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_config fuzz_copy fuzz_input >/dev/null

# The tests that start the background sync, and the fault sweep, under ThreadSanitizer
# (clang-14, build-tsan/), which ctest runs through the tsan preset.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" >/dev/null

# The release build (build/), which the packages come from.
cmake -S . -B build >/dev/null
cmake --build build -j "$jobs" >/dev/null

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
    -DQURSETUP_CROSS_BUILDS="$(IFS=';'; echo "${cross[*]}")" \
    -DQURSETUP_FUZZ_BUILD="$PWD/build-fuzz" -DQURSETUP_TSAN_BUILD="$PWD/build-tsan" >/dev/null
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"
