// KORVEX_2, the second link library: it names an open logger by a handle
// that OpenComport returns, and takes every argument by reference.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define KORVEX2_CALL __stdcall
#else
#define KORVEX2_CALL
#endif

#if defined(_WIN32)
#if defined(KORVEX2_BUILDING_LIBRARY)
#define KORVEX2_API __declspec(dllexport)
#else
#define KORVEX2_API __declspec(dllimport)
#endif
#else
#define KORVEX2_API __attribute__((visibility("default")))
#endif

// The handle OpenComport returns when the port could not be opened.
inline constexpr std::uint32_t kKorvex2NoHandle = 0xFFFFFFFF;

extern "C" {

// Opens the logger on port number `port`; kKorvex2NoHandle on failure.
KORVEX2_API std::uint32_t KORVEX2_CALL OpenComport(std::int32_t &port);

// Releases the logger's port.
KORVEX2_API void KORVEX2_CALL CloseComport(std::uint32_t &handle);

// Sends one request and receives the reply bytes 0..6 in the low bytes of
// r0..r6. 0 means a usable reply; any other value is a failure code.
KORVEX2_API std::int32_t KORVEX2_CALL TxRx(std::uint32_t &handle, std::uint16_t &command,
                                           std::uint16_t &subCommand, std::uint16_t &d2, std::uint16_t &d3,
                                           std::uint16_t &d4, std::uint16_t &d5, std::uint16_t &d6,
                                           std::uint16_t &r0, std::uint16_t &r1, std::uint16_t &r2,
                                           std::uint16_t &r3, std::uint16_t &r4, std::uint16_t &r5,
                                           std::uint16_t &r6);
}
