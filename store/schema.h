// The store's tables and their version. A store carries its schema version in
// PRAGMA user_version; opening a store of an older version for writing brings
// it up step by step, and a newer version is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/reading.h"
#include "store/sqlite.h"

namespace korvex::store {

// 2: rollups hold the channels' steps (see ReadingStep), not their wire bits.
// 3: the broker's outbox (see Outbox).
// 4: alarms that fired and resolved.
// 5: a channel set carries the calibration its readings were taken with; a
//    logger its latest name and location.
inline constexpr std::int64_t kSchemaVersion = 5;
// PRAGMA application_id of a korvex store: "KVX1".
inline constexpr std::int64_t kApplicationId = 0x4B565831;

struct RollupLevel {
    std::string_view table;
    std::chrono::milliseconds width;
};
inline constexpr RollupLevel kMinuteRollups{"rollup_1m", std::chrono::minutes(1)};
inline constexpr RollupLevel kHourRollups{"rollup_1h", std::chrono::hours(1)};
inline constexpr RollupLevel kRollupLevels[] = {kMinuteRollups, kHourRollups};

// Readings have up to three channels, stored in the columns v1, v2, v3.
inline constexpr int kMaxChannels = 3;

// A rollup row's columns, in table order: its key, its read counts, then
// the minimum, maximum and sum of each channel's steps.
namespace rollup_column {
inline constexpr int kStart = 0, kLogger = 1, kChannels = 2, kReads = 3, kFailed = 4;
constexpr int Min(int channel) { return 5 + 3 * channel; }
constexpr int Max(int channel) { return Min(channel) + 1; }
constexpr int Sum(int channel) { return Min(channel) + 2; }
inline constexpr int kCount = Min(kMaxChannels);
}  // namespace rollup_column

// "start, logger, channels, reads, failed, min1, max1, sum1, ..., sum3".
std::string RollupColumnNames();
// "?1, ?2, ..." for every column of a rollup row.
std::string RollupPlaceholders();

// Rollups of version 1 that could not be brought to steps because their raw
// readings were gone: their channels of affected types hold no values.
inline constexpr std::string_view kUnrecomputedTable = "unrecomputed_rollup";

// Each reading's message for the broker, from the transaction that stores
// the reading until the broker has acknowledged it (see Outbox).
inline constexpr std::string_view kOutboxTable = "outbox";
// Alarms as they fired and resolved; the latest row of a rule is its state.
inline constexpr std::string_view kAlarmTable = "alarm_event";

// A channel set's types as the channel_set table holds them: "0,5,7".
std::string ChannelSetText(const std::vector<std::int32_t> &types);
std::vector<std::int32_t> ChannelTypesOfSet(const std::string &text);

// The calibrations of a channel set's channels as the table holds them, one
// per calibrated channel in order: "7:-0.3:1" (type:offset:gain), ';' between;
// empty when none is calibrated. Exact: read back, each is the same double.
std::string CalibrationText(const std::vector<std::optional<reader::Calibration>> &calibrations,
                            const std::vector<std::int32_t> &types);
// The shortest text that reads back as the same double, in any locale.
std::string ExactText(double number);

// Both for the channels of a reading.
std::string ChannelSetText(const reader::Reading &reading);
std::string CalibrationText(const reader::Reading &reading);

// Each channel's calibration (by the channel's type), for `types`.
std::vector<std::optional<reader::Calibration>> CalibrationsOfSet(const std::string &text,
                                                                  const std::vector<std::int32_t> &types);

// Sets up a store opened for writing: a new file gets the current schema,
// an older one is migrated; throws a StoreError for a newer one or a file
// that is not a store.
void PrepareForWriting(Connection &connection);
// Checks that a store opened for reading is one this version understands;
// returns its version, which may be older than this one's.
std::int64_t CheckReadable(Connection &connection);

}  // namespace korvex::store
