/*
 * Builds rollup rows from readings, moves them between memory and table columns, and rebuilds the
 * affected rows of a version-1 store. RollupRow::Add folds one reading into the counts and the
 * channels' statistics. The upgrade picks the affected channel sets once, then has a
 * RollupRecomputer per level load the stored rows, build each again through that same Add and
 * write it back. It opens no transaction itself and relies on its caller's.
 */
#include "store/rollup.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "protocol/channel_types.h"

namespace korvex::store {

namespace {

using reader::Reading;

// An unknown type counts as true, so it never causes a recomputation and its stored statistics are
// kept.
bool StepIsWireValue(std::int32_t type) {
    const ChannelType *channel = FindChannelType(type);
    return channel == nullptr || channel->encoding == ReadingEncoding::Signed16;
}

// The channel sets with a type whose version-1 rollups are wrong.
std::map<std::int64_t, std::vector<std::int32_t>> ChannelSetsToRecompute(Connection &connection) {
    std::map<std::int64_t, std::vector<std::int32_t>> sets;
    Statement select(connection, "SELECT id, types FROM channel_set");
    while (select.Step()) {
        std::vector<std::int32_t> types = ChannelTypesOfSet(select.Text(1));
        // One differing type is enough, and the set keeps all its types, because a row holds all
        // channels of its set.
        if (!std::ranges::all_of(types, StepIsWireValue)) sets.emplace(select.Int(0), std::move(types));
    }
    return sets;
}

class RollupRecomputer {
public:
    // The logger is selected once more ahead of the rollup columns, since a RollupRow doesn't keep
    // it. That is why Read starts at column 1 below.
    RollupRecomputer(Connection &connection, const RollupLevel &level)
        : level_(level),
          rows_(connection, "SELECT logger, " + RollupColumnNames() + " FROM " + std::string(level.table) +
                                " WHERE channels = ?1"),
          readings_(connection, "SELECT time, result, v1, v2, v3 FROM reading"
                                " WHERE time >= ?1 AND time < ?2 AND logger = ?3 AND channels = ?4"),
          replace_(connection, "INSERT OR REPLACE INTO " + std::string(level.table) + " VALUES(" +
                                   RollupPlaceholders() + ")"),
          mark_(connection, "INSERT OR IGNORE INTO " + std::string(kUnrecomputedTable) + " VALUES(?1, ?2, ?3, ?4)") {}

    void Recompute(std::int64_t channelSet, const std::vector<std::int32_t> &types) {
        // Read first: the table is rewritten below.
        std::vector<std::pair<std::int64_t, RollupRow>> stored;
        for (rows_.Bind(1, channelSet); rows_.Step();) stored.emplace_back(rows_.Int(0), RollupRow::Read(rows_, 1));
        for (auto &[logger, row] : stored) {
            const RollupRow again = FromReadings(logger, channelSet, types, row.start);
            // The counts don't depend on how values are encoded, so equal counts are taken to mean
            // that the raw readings are still there. If a row says 60 reads and only 41 are left,
            // the stored row is kept instead, with its counts.
            if (again.reads == row.reads && again.failed == row.failed) {
                again.Bind(replace_, logger, channelSet);
            } else {
                // Only the affected channels are cleared; the others' steps equal their wire bits,
                // so their statistics hold.
                for (std::size_t i = 0; i < types.size() && i < row.channels.size(); ++i)
                    if (!StepIsWireValue(types[i])) row.channels[i] = {};
                row.Bind(replace_, logger, channelSet);
                mark_.Bind(1, level_.table).Bind(2, row.start).Bind(3, logger).Bind(4, channelSet).Step();
            }
            // Start, logger and channel set form the primary key, so this overwrites the stored
            // row in either case.
            replace_.Step();
        }
    }

private:
    RollupRow FromReadings(std::int64_t logger, std::int64_t channelSet, const std::vector<std::int32_t> &types,
                           std::int64_t start) {
        RollupRow row;
        row.start = start;
        // The end is exclusive: a reading at start plus width belongs to the next bucket.
        readings_.Bind(1, start).Bind(2, start + level_.width.count()).Bind(3, logger).Bind(4, channelSet);
        while (readings_.Step()) {
            Reading reading;
            reading.result = static_cast<std::int32_t>(readings_.Int(1));
            for (std::size_t i = 0; i < types.size() && i < kMaxChannels; ++i) {
                // Columns 0 and 1 are time and result, so v1 to v3 begin at 2. A NULL stays an
                // empty reading and isn't counted as 0.
                const auto raw = readings_.OptionalInt(2 + static_cast<int>(i));
                reading.channels.push_back({types[i], raw ? std::optional(static_cast<std::int16_t>(*raw)) : std::nullopt});
            }
            row.Add(reading);
        }
        return row;
    }

    RollupLevel level_;
    Statement rows_, readings_, replace_, mark_;
};

}  // namespace

// The first step is its own minimum and maximum. Starting from 0 instead would give 5 and 7 a
// minimum of 0.
void ChannelStats::Add(std::int32_t step) {
    min = std::min(min.value_or(step), step);
    max = std::max(max.value_or(step), step);
    sum = sum.value_or(0) + step;
}

// A failed read only raises its count and touches no channel. A successful one counts once, even
// if some channel has no value, and channels beyond kMaxChannels are left out.
void RollupRow::Add(const Reading &reading) {
    if (!reading.Succeeded()) {
        ++failed;
        return;
    }
    ++reads;
    const std::size_t count = std::min<std::size_t>(reading.channels.size(), kMaxChannels);
    for (std::size_t i = 0; i < count; ++i) {
        const reader::ChannelReading &channel = reading.channels[i];
        if (channel.raw) channels[i].Add(ReadingStep(channel.type, *channel.raw));
    }
}

// Reads the current row without stepping. NULL columns leave their statistic empty, so a channel
// without values comes back as it was bound.
RollupRow RollupRow::Read(const Rows &row, int first) {
    using namespace rollup_column;
    RollupRow read;
    read.start = row.Int(first + kStart);
    read.reads = row.Int(first + kReads);
    read.failed = row.Int(first + kFailed);
    for (int i = 0; i < kMaxChannels; ++i) {
        ChannelStats &stats = read.channels[static_cast<std::size_t>(i)];
        if (const auto min = row.OptionalInt(first + Min(i))) stats.min = static_cast<std::int32_t>(*min);
        if (const auto max = row.OptionalInt(first + Max(i))) stats.max = static_cast<std::int32_t>(*max);
        stats.sum = row.OptionalInt(first + Sum(i));
    }
    return read;
}

void RollupRow::Bind(Statement &statement, std::int64_t logger, std::int64_t channelSet) const {
    using namespace rollup_column;
    // Placeholders count from 1, columns from 0.
    statement.Bind(1 + kStart, start).Bind(1 + kLogger, logger).Bind(1 + kChannels, channelSet);
    statement.Bind(1 + kReads, reads).Bind(1 + kFailed, failed);
    for (int i = 0; i < kMaxChannels; ++i) {
        const ChannelStats &stats = channels[static_cast<std::size_t>(i)];
        // Widened to the 64-bit type of the columns, with an empty statistic passed on as empty
        // and not as 0.
        statement.Bind(1 + Min(i), stats.min ? std::optional<std::int64_t>(*stats.min) : std::nullopt);
        statement.Bind(1 + Max(i), stats.max ? std::optional<std::int64_t>(*stats.max) : std::nullopt);
        statement.Bind(1 + Sum(i), stats.sum);
    }
}

// The remainder takes the sign of the time, so times before 1970 need the correction to round
// down: with a width of 60000, -1 gives -60000, and 90500 gives 60000. The width must not be zero.
std::int64_t BucketStart(std::int64_t time, std::chrono::milliseconds width) {
    const std::int64_t step = width.count();
    const std::int64_t remainder = time % step;
    return time - (remainder < 0 ? remainder + step : remainder);
}

// kUnrecomputedTable must exist before this runs, since each recomputer has a statement that
// inserts into it.
void RecomputeRollupsAsSteps(Connection &connection) {
    const auto channelSets = ChannelSetsToRecompute(connection);
    for (const RollupLevel &level : kRollupLevels) {
        RollupRecomputer recomputer(connection, level);
        for (const auto &[id, types] : channelSets) recomputer.Recompute(id, types);
    }
}

}  // namespace korvex::store
