#!/usr/bin/env bash
# Builds qursetup and starts it in a demo node directory, build/demo-node, made from
# examples/demo-node and docs/QURERROR.TXT the first time: the guide has one copy, the docs'.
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
    cp docs/QURERROR.TXT build/demo-node/QURERROR.TXT
fi
cd build/demo-node
exec ../qursetup
