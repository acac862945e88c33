#!/usr/bin/env bash
# Windows builds of korvex_1.dll and korvex.exe (the Qt programs skip
# themselves: no Qt for mingw here): x86_64 with its tests under wine, i686
# checked statically (32-bit Windows programs cannot run on this machine).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

for target in win64:x86_64 win32:i686; do
  dir=build-${target%%:*}
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-${target#*:}-w64-mingw32.cmake" \
    -DKORVEX_BUILD_PROGRAMS=ON
  cmake --build "$dir" -j"$jobs"
done

sh tests/windows/check_dll.sh i686-w64-mingw32-objdump build-win32/link/korvex_1.dll

# The simulated loggers are Linux programs: taken from the Linux build when
# there is one.
logger_sim=build/sim/logger_sim
if [[ ! -x $logger_sim ]]; then
  cmake -S . -B build-winhost -DKORVEX_BUILD_PROGRAMS=OFF
  cmake --build build-winhost -j"$jobs" --target logger_sim
  logger_sim=build-winhost/sim/logger_sim
fi
bash tests/windows/run_wine_tests.sh build-win64 "$logger_sim" --timeout 120
