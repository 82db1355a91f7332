#!/usr/bin/env bash
# Builds qursetup and starts it in a demo node directory, build/demo-node, made from
# examples/demo-node the first time.
set -euo pipefail
cd "$(dirname "$0")"
. tools/need-packages.sh
if command -v dpkg-query >/dev/null; then
    need_packages cmake g++ make
fi
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
if [ ! -d build/demo-node ]; then
    cp -R examples/demo-node build/demo-node
fi
cd build/demo-node
exec ../qursetup
