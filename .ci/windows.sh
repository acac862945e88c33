#!/usr/bin/env bash
# Windows builds of korvex_1.dll, korvex.exe and the windowed programs
# (DEMO_LINK_1.exe, DEMO_LINK_2.exe, test_korvex.exe; the Qt programs are
# Linux only): i686 first, checked statically (32-bit Windows programs cannot
# run on this machine), then x86_64 with the installer and zip, which carry
# the i686 korvex_1.dll, and its tests under wine on a virtual display. The
# x86_64 korvex.exe has the store, serve and MQTT, with libraries built here
# from Debian's sources.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

build() {  # build DIR TRIPLE [cmake options]
  local dir=$1 triple=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$triple.cmake" -DKORVEX_BUILD_PROGRAMS=ON "$@"
  cmake --build "$dir" -j"$jobs"
}

# The simulated loggers, and the korvex that reads back what korvex.exe
# stored, are Linux programs: taken from the Linux build when there is one.
host=build
if [[ ! -x $host/sim/logger_sim || ! -x $host/cli/korvex ]]; then
  host=build-winhost
  cmake -S . -B "$host" -DKORVEX_BUILD_TESTS=OFF
  cmake --build "$host" -j"$jobs" --target logger_sim korvex
fi

build build-win32 i686-w64-mingw32
sh tests/windows/check_dll.sh i686-w64-mingw32-objdump build-win32/link/korvex_1.dll
sh tests/windows/check_programs.sh i686-w64-mingw32-objdump build-win32/demo/DEMO_LINK_1.exe \
  build-win32/demo/DEMO_LINK_2.exe build-win32/test_korvex/test_korvex.exe \
  build-win32/packaging/windows/path_entry/korvex_path.exe

# The libraries korvex.exe's store, serve and MQTT link, cross-built from
# Debian's sources once; the next run reuses them.
bash packaging/windows/deps/build-deps.sh build-win64/deps
build build-win64 x86_64-w64-mingw32 -DKORVEX_X86_DLL="$PWD/build-win32/link/korvex_1.dll" \
  -DKORVEX_WINDOWS_DEPS="$PWD/build-win64/deps/prefix" -DKORVEX_HOST_KORVEX="$PWD/$host/cli/korvex"
for package in build-win64/korvex-*-win64-setup.exe build-win64/korvex-*-win64.zip; do
  [[ -f $package ]] || { echo ".ci/windows.sh: $package was not made" >&2; exit 1; }
done

bash tests/windows/run_wine_tests.sh build-win64 "$host/sim/logger_sim" --timeout 300
