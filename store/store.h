// A store of readings in one SQLite file (WAL): every read, failed ones
// included, with its raw 16-bit values, beside 1-minute and 1-hour rollups
// per logger and channel that are kept up to date in the same transaction.
// One process writes a store at a time; any number read it meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reader/reading.h"
#include "store/rows.h"
#include "store/sqlite.h"

namespace korvex::store {

using reader::Reading;
using reader::ReadingTime;

struct Retention {
    std::optional<std::chrono::milliseconds> keepRaw;      // raw readings older than this go
    std::optional<std::chrono::milliseconds> keepRollups;  // rollups older than this go
};

enum class Resolution { Raw, Minute, Hour, Auto };

// What `auto` asks of a resolution: at least this many points in the span.
inline constexpr std::int64_t kDefaultMinimumPoints = 500;

struct Query {
    std::vector<std::string> ports;    // port names or stable ids; empty for all loggers
    std::optional<ReadingTime> from;   // inclusive
    std::optional<ReadingTime> to;     // exclusive
    Resolution resolution = Resolution::Auto;
    std::int64_t minimumPoints = kDefaultMinimumPoints;
};

// A channel's statistics are of its steps (see ReadingStep), which its
// values are linear in: StepValue gives the minimum, maximum and mean in
// the channel's unit.
struct RollupChannel {
    std::int32_t type = 0;
    std::optional<std::int32_t> min;   // nothing when the span had no good read
    std::optional<std::int32_t> max;
    std::int64_t sum = 0;              // the mean is sum / reads
};

// The reads of one logger in one minute or hour.
struct Rollup {
    ReadingTime start;
    std::chrono::milliseconds width{0};
    std::string port;
    std::string portId;
    std::int64_t reads = 0;            // good reads
    std::int64_t failed = 0;           // failed reads
    std::vector<RollupChannel> channels;

    // The mean step of a channel; nothing without a good read.
    std::optional<long double> MeanStep(std::size_t channel) const;
};

struct QueryResult {
    Resolution resolution = Resolution::Raw;  // the one used (never Auto)
    std::vector<Reading> readings;            // for Raw, in time order
    std::vector<Rollup> rollups;              // for Minute and Hour, in time order
};

struct Span {
    std::optional<ReadingTime> first;
    std::optional<ReadingTime> last;
};

struct LoggerSummary {
    std::string port;
    std::string portId;
    Span span;                          // from its hourly rollups
    std::int64_t reads = 0;             // good reads, from its hourly rollups
    std::int64_t failed = 0;
};

struct StoreSummary {
    std::int64_t schemaVersion = 0;
    std::vector<LoggerSummary> loggers;
    Span raw;                           // raw readings still kept
    Span minuteRollups;
    Span hourRollups;
    std::int64_t bytes = 0;             // the database file with its write-ahead log
    Retention retention;                // as last set by a writer
    // Rollups written before rollups held steps whose raw readings were gone
    // when the store was upgraded: some of their channels hold no values.
    std::int64_t unrecomputedMinuteRollups = 0;
    std::int64_t unrecomputedHourRollups = 0;
};

// One channel of one row of a query, for callers that fold rows (charts)
// without a Reading or a Rollup each: a raw reading is a sample of one read.
// In steps, as rollups hold them.
struct Sample {
    std::int64_t logger = 0;           // a key of Store::Loggers()
    ReadingTime time;                  // a rollup's start
    std::size_t channel = 0;           // 0 to 2, in the order asked for
    std::int32_t type = 0;
    std::optional<std::int32_t> min;   // nothing without a good read
    std::optional<std::int32_t> max;
    std::int64_t sum = 0;
    std::int64_t reads = 0;            // good reads
    std::int64_t failed = 0;
};

struct LoggerName {
    std::string port;
    std::string portId;
};

// A port or stable id asked for that the store holds no readings of: the
// caller's mistake, not the store's. The message names the file and the port.
class UnknownLogger : public StoreError {
public:
    UnknownLogger(const std::filesystem::path &file, std::string port)
        : StoreError(file.string() + " holds no readings of " + port), port_(std::move(port)) {}
    const std::string &Port() const { return port_; }

private:
    std::string port_;
};

using SqlParameter = std::variant<std::int64_t, std::string>;

// What history and charts ask of a store, answered by the same code for
// each engine: an engine gives only the rows of a SELECT and its name, as a
// backend gives a library its few primitives. The SQLite Store below and the
// PostgreSQL store (pgstore/) are the two.
class ReadingQueries {
public:
    virtual ~ReadingQueries() = default;

    QueryResult Find(const Query &query);
    // The same rows as Find, one call per row and channel, in time order;
    // returns the resolution used.
    Resolution ForEachSample(const Query &query, const std::function<void(const Sample &)> &visit);
    // Every logger the store knows, by its key.
    std::map<std::int64_t, LoggerName> Loggers();
    Resolution ChooseResolution(const Query &query);

    // The store as the user named it, for messages.
    virtual std::string Name() const = 0;

protected:
    // `sql` numbers its parameters ?1, ?2, ..., or leaves one bare (?) to
    // follow the highest so far, as SQLite does.
    virtual std::unique_ptr<Rows> Select(const std::string &sql, const std::vector<SqlParameter> &parameters) = 0;
    // id, port and port_id of every logger.
    virtual std::string LoggerNamesSql() const { return "SELECT id, port, port_id FROM logger"; }
    Span TableSpan(std::string_view table, std::string_view column);

private:
    std::vector<std::int64_t> SelectedLoggers(const std::map<std::int64_t, LoggerName> &loggers,
                                              const std::vector<std::string> &ports);
    std::unique_ptr<Rows> SelectRows(const Query &query, Resolution resolution);
    std::map<std::int64_t, std::vector<std::int32_t>> ChannelSets();
    std::map<std::int64_t, std::string> ErrorTexts();
    std::vector<Reading> FindReadings(const Query &query);
    std::vector<Rollup> FindRollups(const Query &query, Resolution resolution);
};

class Writer;
class WriterLock;

class Store : public ReadingQueries {
public:
    enum class Mode { Read, Write };

    // Opens (for writing: creates) the store; throws a StoreError with a
    // sentence for the user when it cannot: not a store, a newer version,
    // another process writing it. A store of an older version is upgraded
    // once, also when opened for reading, under the writer's lock.
    Store(const std::filesystem::path &file, Mode mode, Retention retention = {});
    ~Store();

    // One read of all loggers in one transaction: raw rows, rollups and a
    // step of retention. Returns how many readings were new; a reading of a
    // logger at a time that is stored already is left as it is.
    std::size_t Append(const std::vector<Reading> &read);
    // Several reads in one transaction, for bulk fills.
    std::size_t Append(std::span<const std::vector<Reading>> reads);
    // Readings pulled from `next` until it returns false, all in one
    // transaction: whatever `next` throws leaves the store as it was. For
    // imports, whose memory stays that of one chunk.
    std::size_t AppendAll(const std::function<bool(std::vector<Reading> &chunk)> &next);

    StoreSummary Summarize();

    const std::filesystem::path &File() const { return connection_.File(); }
    std::string Name() const override { return File().string(); }

protected:
    std::unique_ptr<Rows> Select(const std::string &sql, const std::vector<SqlParameter> &parameters) override;

private:
    std::int64_t UnrecomputedRollups(std::string_view table);
    static void Upgrade(const std::filesystem::path &file);

    std::unique_ptr<WriterLock> lock_;  // before the connection: released after it closes
    Connection connection_;
    std::unique_ptr<Writer> writer_;
};

}  // namespace korvex::store
