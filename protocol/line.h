// The serial line a logger talks on: its settings, its time-outs, and the
// figures that follow from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame.h"

namespace korvex {

struct LineSettings {
    std::uint32_t baudRate;
    std::uint8_t dataBits;
    std::uint8_t stopBits;
    bool parity;
    // Character value for the error, end-of-file and event slots where a
    // platform asks for them; replacement and events are off, so it never acts.
    std::uint8_t unusedControlChar;
};

struct LineTimeouts {
    std::uint32_t readIntervalMs;  // 0: not used
    std::uint32_t readPerByteMs;
    std::uint32_t readConstantMs;
    std::uint32_t writePerByteMs;
    std::uint32_t writeConstantMs;

    constexpr std::uint32_t ReadTotalMs(std::size_t bytes) const {
        return readConstantMs + readPerByteMs * static_cast<std::uint32_t>(bytes);
    }
    constexpr std::uint32_t WriteTotalMs(std::size_t bytes) const {
        return writeConstantMs + writePerByteMs * static_cast<std::uint32_t>(bytes);
    }
};

inline constexpr LineSettings kLineSettings{
    .baudRate = 9600, .dataBits = 8, .stopBits = 1, .parity = false, .unusedControlChar = 0x20};
inline constexpr LineTimeouts kLineTimeouts{
    .readIntervalMs = 0, .readPerByteMs = 1, .readConstantMs = 500, .writePerByteMs = 0, .writeConstantMs = 100};
inline constexpr std::uint32_t kQueueSizeBytes = 1000;
// The line settles this long after it is set up, before the first frame.
inline constexpr std::uint32_t kSettleTimeMs = 500;

// How long a reply frame may take before the logger counts as silent.
inline constexpr std::uint32_t kReplyTimeoutMs = kLineTimeouts.ReadTotalMs(kFrameSize);
// Written out in the library's header and in the result sentences.
static_assert(kReplyTimeoutMs == 508, "update \"508 ms\" in korvex_1.h and korvex_1_results.h");

}  // namespace korvex
