# Shared part of the mingw-w64 cross toolchains; the per-target files set
# KORVEX_MINGW_TRIPLE and include this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KORVEX_MINGW_TRIPLE}-gcc${KORVEX_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${KORVEX_MINGW_TRIPLE}-g++${KORVEX_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${KORVEX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVEX_MINGW_TRIPLE})
# The libraries packaging/windows/deps/build-deps.sh cross-built (its
# prefix): the store, serve and MQTT are built with them.
set(KORVEX_WINDOWS_DEPS "" CACHE PATH "Prefix of the libraries build-deps.sh made")
if(KORVEX_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KORVEX_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${KORVEX_WINDOWS_DEPS}/lib/pkgconfig)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry the compiler's runtime inside, so they run on a bare
# Windows (or wine) without the mingw DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Debian ships GoogleTest as source only; this package config builds it with
# the cross compiler on first use.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/googletest)

# Test programs can only be listed where they can run (under wine, at test
# time), never while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
