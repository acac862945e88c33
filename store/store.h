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

#include "mqtt/message.h"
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
    // The calibration its reads were taken with, which its values are shown
    // with (a change of calibration starts a row of its own); nothing: none.
    std::optional<reader::Calibration> calibration = {};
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
    std::string name = {};             // the logger's latest name; empty: none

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

// A calibration of one logger's channel and the time its reads with it span
// (from the hourly rollups).
struct CalibrationSummary {
    std::int32_t type = 0;
    reader::Calibration calibration;
    Span span;
};

struct LoggerSummary {
    std::string port;
    std::string portId;
    std::string name = {};              // latest; empty: none
    std::string location = {};
    std::vector<CalibrationSummary> calibrations = {};  // in time order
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
    std::int64_t unsentMessages = 0;    // in the broker's outbox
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
    std::optional<reader::Calibration> calibration = {};  // the one its reads were taken with
};

struct LoggerName {
    std::string port;
    std::string portId;
    std::string name = {};             // the latest a site file gave; empty: none
    std::string location = {};
    std::string site = {};             // in a central store of many sites; empty: none
};

// A stored channel set: the types read and the calibration of each.
struct ChannelSet {
    std::vector<std::int32_t> types;
    std::vector<std::optional<reader::Calibration>> calibrations;  // one per type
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

class Outbox;
// An alarm as it fired or resolved, in words and numbers (the rules
// themselves are the site file's).
struct AlarmRecord {
    ReadingTime time;                  // when it fired or resolved
    std::string portId, rule;          // which rule: its logger's stable id and the rule's key ("T-above")
    std::string port, name, location;  // the logger's, as it was then
    std::string kind;                  // above, below or silent
    std::string channel;               // the channel's text; empty for silent
    std::string state;                 // firing or resolved
    std::optional<double> value;       // the value checked; nothing for silent
    double limit = 0;                  // above and below: the limit; silent: its seconds
    bool operator==(const AlarmRecord &) const = default;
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
    // Each logger's latest raw reading, by site, port and stable id.
    std::vector<Reading> Latest();
    Resolution ChooseResolution(const Query &query);
    // What the store holds, for people: each logger with its hours, reads and
    // calibrations, the spans kept and the retention; the engine adds its
    // version, its size and what it alone keeps.
    StoreSummary Summarize();

    // The store as the user named it, for messages.
    virtual std::string Name() const = 0;

protected:
    // `sql` numbers its parameters ?1, ?2, ..., or leaves one bare (?) to
    // follow the highest so far, as SQLite does.
    virtual std::unique_ptr<Rows> Select(const std::string &sql, const std::vector<SqlParameter> &parameters) = 0;
    // id, port, port_id, name, location and site of every logger.
    virtual std::string LoggerNamesSql() const { return "SELECT id, port, port_id, name, location, '' FROM logger"; }
    // id, types and calibration of every channel set.
    virtual std::string ChannelSetsSql() const { return "SELECT id, types, calibration FROM channel_set"; }
    // Sets the summary's schemaVersion and bytes, and whatever else only this engine keeps.
    virtual void SummarizeEngine(StoreSummary &summary) = 0;
    Span TableSpan(std::string_view table, std::string_view column);
    std::map<std::int64_t, ChannelSet> ChannelSets();

private:
    std::vector<std::int64_t> SelectedLoggers(const std::map<std::int64_t, LoggerName> &loggers,
                                              const std::vector<std::string> &ports);
    std::unique_ptr<Rows> SelectRows(const Query &query, Resolution resolution);
    std::map<std::int64_t, std::string> ErrorTexts();
    std::vector<Reading> FindReadings(const Query &query);
    std::vector<Reading> ReadingsOf(Rows &rows);
    std::vector<Rollup> FindRollups(const Query &query, Resolution resolution);
    std::vector<CalibrationSummary> Calibrations(std::int64_t logger, const std::map<std::int64_t, ChannelSet> &sets);
    std::optional<std::chrono::milliseconds> SettingDuration(const std::string &name);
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
    // Append for a store that is also the broker's outbox: each new
    // reading's message (messages[i] is that of read[i]) is kept in the same
    // transaction. Returns each reading's outbox id, 0 for one stored already.
    std::vector<std::int64_t> AppendKept(const std::vector<Reading> &read, std::span<const mqtt::Message> messages);
    // Several reads in one transaction, for bulk fills.
    std::size_t Append(std::span<const std::vector<Reading>> reads);
    // Readings pulled from `next` until it returns false, all in one
    // transaction: whatever `next` throws leaves the store as it was. For
    // imports, whose memory stays that of one chunk.
    std::size_t AppendAll(const std::function<bool(std::vector<Reading> &chunk)> &next);

    // The outbox on a connection of its own, for the publisher's thread. It
    // writes under this store's writer lock: it must not outlive the store.
    std::unique_ptr<Outbox> OpenOutbox();
    // Alarms as they fired and resolved, each in one transaction with the others.
    void AppendAlarms(const std::vector<AlarmRecord> &alarms);
    // The alarms of the query's loggers and span, in time order (its
    // resolution is not used).
    std::vector<AlarmRecord> FindAlarms(const Query &query);
    // Each rule's latest alarm: its state when the writer stopped.
    std::vector<AlarmRecord> LatestAlarms();

    const std::filesystem::path &File() const { return connection_.File(); }
    std::string Name() const override { return File().string(); }

protected:
    std::unique_ptr<Rows> Select(const std::string &sql, const std::vector<SqlParameter> &parameters) override;
    // The file's size with its write-ahead log, the rollups an upgrade could
    // not build again and the outbox.
    void SummarizeEngine(StoreSummary &summary) override;

private:
    std::int64_t UnrecomputedRollups(std::string_view table);
    static void Upgrade(const std::filesystem::path &file);

    std::unique_ptr<WriterLock> lock_;  // before the connection: released after it closes
    Connection connection_;
    std::unique_ptr<Writer> writer_;
};

}  // namespace korvex::store
