#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and shows it working
# against two simulated loggers.
set -euo pipefail
cd "$(dirname "$0")"
bash .ci/install-deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
exec bash demo/run_demo.sh build
