#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the programs (without the tests)
# and shows them working against two simulated loggers. Installs only the
# build and demo packages: no cross compilers, no wine, no locale changes.
set -euo pipefail
cd "$(dirname "$0")"
bash .ci/install-deps build demo
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
exec bash demo/run_demo.sh build
