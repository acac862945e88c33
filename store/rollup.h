// A rollup row being built: the reads of one logger with one set of channel
// types in one minute or hour.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "reader/reading.h"
#include "store/schema.h"

namespace korvex::store {

struct ChannelStats {
    std::optional<std::int16_t> min;
    std::optional<std::int16_t> max;
    std::optional<std::int64_t> sum;

    void Add(std::int16_t value);
};

struct RollupRow {
    std::int64_t start = 0;            // ms since 1970 UTC, a multiple of the width
    std::int64_t reads = 0;
    std::int64_t failed = 0;
    std::array<ChannelStats, kMaxChannels> channels;

    void Add(const reader::Reading &reading);
};

// The start of the bucket of `width` that holds `time` (both in ms).
std::int64_t BucketStart(std::int64_t time, std::chrono::milliseconds width);

}  // namespace korvex::store
