# Cross build for 64-bit Windows with Debian's mingw-w64; tests run under wine.
set(KORVEX_MINGW_TRIPLE x86_64-w64-mingw32)
# POSIX threads: std::thread and std::mutex, which the tools and cpp-httplib
# use (the win32 thread model has neither); linked statically all the same.
set(KORVEX_MINGW_THREADS -posix)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

find_program(KORVEX_WINE wine)
if(KORVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEX_WINE})
endif()
