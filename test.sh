#!/usr/bin/env bash
# Builds qursetup and its tests with AddressSanitizer and UndefinedBehaviorSanitizer, then runs
# every test.
set -euo pipefail
cd "$(dirname "$0")"
. tools/need-packages.sh
if command -v dpkg-query >/dev/null; then
    need_packages cmake g++ make libgtest-dev tmux dosbox clang-14 libclang-rt-14-dev
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
# The fuzz targets, briefly (fuzz/run.sh runs them for longer), then every test.
fuzz/run.sh 20
ctest --preset test -j "$jobs"
