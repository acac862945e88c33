// The store's tables and their version. A store carries its schema version in
// PRAGMA user_version; opening a store of an older version for writing brings
// it up step by step, and a newer version is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "store/sqlite.h"

namespace korvex::store {

inline constexpr std::int64_t kSchemaVersion = 1;
// PRAGMA application_id of a korvex store: "KVX1".
inline constexpr std::int64_t kApplicationId = 0x4B565831;

struct RollupLevel {
    std::string_view table;
    std::chrono::milliseconds width;
};
inline constexpr RollupLevel kMinuteRollups{"rollup_1m", std::chrono::minutes(1)};
inline constexpr RollupLevel kHourRollups{"rollup_1h", std::chrono::hours(1)};
inline constexpr RollupLevel kRollupLevels[] = {kMinuteRollups, kHourRollups};

// Readings have up to three channels, stored in the columns v1, v2, v3 (and
// min1, max1, sum1 ... in the rollups).
inline constexpr int kMaxChannels = 3;

// Sets up a store opened for writing: a new file gets the current schema,
// an older one is migrated; throws a StoreError for a newer one or a file
// that is not a store.
void PrepareForWriting(Connection &connection);
// Checks that a store opened for reading is one this version understands.
void CheckReadable(Connection &connection);

}  // namespace korvex::store
