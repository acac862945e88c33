# Cross build for 32-bit Windows with Debian's mingw-w64. Its programs cannot
# run here (no 32-bit wine), so only static checks of the DLL are tested.
set(KORVEX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
