// A rollup row being built: the reads of one logger with one set of channel
// types in one minute or hour, each channel as the minimum, maximum and sum
// of its steps (see ReadingStep), so that every statistic is linear in the
// channel's value.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "reader/reading.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace korvex::store {

struct ChannelStats {
    std::optional<std::int32_t> min;
    std::optional<std::int32_t> max;
    std::optional<std::int64_t> sum;

    void Add(std::int32_t step);
};

struct RollupRow {
    std::int64_t start = 0;            // ms since 1970 UTC, a multiple of the width
    std::int64_t reads = 0;
    std::int64_t failed = 0;
    std::array<ChannelStats, kMaxChannels> channels;

    void Add(const reader::Reading &reading);

    // The row a statement selecting RollupColumnNames() from its column
    // `first` on stands on.
    static RollupRow Read(const Rows &row, int first = 0);
    // Binds every column, for a statement with RollupPlaceholders().
    void Bind(Statement &statement, std::int64_t logger, std::int64_t channelSet) const;
};

// The start of the bucket of `width` that holds `time` (both in ms).
std::int64_t BucketStart(std::int64_t time, std::chrono::milliseconds width);

// Brings the rollups of a version-1 store, which summed wire bits, to steps:
// each affected row is built again from its raw readings, or, where some of
// those are gone, loses its affected channels' values and is listed in
// kUnrecomputedTable. Part of the schema upgrade, in its transaction.
void RecomputeRollupsAsSteps(Connection &connection);

}  // namespace korvex::store
