// The writing side of a store: ids of loggers, channel sets and error texts,
// the rollup rows being built, retention. Used by Store only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "store/rollup.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace korvex::store {

// Holds only a reference to the connection, which has to outlive it. Its caches assume that
// nothing else changes the lookup and rollup rows meanwhile: a cached id is used without asking
// the database again, and an open bucket overwrites the stored one.
class Writer {
public:
    Writer(Connection &connection, const Retention &retention);

    std::size_t Append(std::span<const std::vector<Reading>> reads);
    // Returns one outbox id per reading, in the order of read, with 0 where the reading was
    // already stored and no message was queued.
    std::vector<std::int64_t> AppendKept(const std::vector<Reading> &read, std::span<const mqtt::Message> messages);
    std::size_t AppendAll(const std::function<bool(std::vector<Reading> &chunk)> &next);

private:
    struct RollupTables {
        RollupLevel level;
        // Statements are held by pointer, so a growing rollupTables_ can move the struct while
        // each Statement stays where it is.
        std::unique_ptr<Statement> select;
        // Overwrites the stored bucket as a whole, so the row bound to it needs the full totals,
        // not just the latest additions.
        std::unique_ptr<Statement> replace;
        std::unique_ptr<Statement> trim;
    };
    // level index, logger, channel set
    using RollupKey = std::tuple<std::size_t, std::int64_t, std::int64_t>;
    struct OpenRollup {
        RollupRow row;
        bool dirty = false;
    };

    std::size_t InTransaction(const std::function<std::size_t()> &work);
    std::size_t InsertAll(const std::vector<Reading> &readings);
    void KeepRetention(const Retention &retention);
    bool Insert(const Reading &reading);
    void AddToRollups(const Reading &reading, std::int64_t logger, std::int64_t channels);
    OpenRollup &RollupFor(std::size_t level, std::int64_t logger, std::int64_t channels, std::int64_t start);
    RollupRow LoadRollup(std::size_t level, std::int64_t logger, std::int64_t channels, std::int64_t start);
    void WriteRollup(const RollupKey &key, const RollupRow &row);
    void WriteDirtyRollups();
    void TrimStep();

    std::int64_t LoggerId(const Reading &reading);
    std::int64_t ChannelSetId(const Reading &reading);
    std::int64_t ErrorId(const std::string &text);
    std::int64_t Intern(std::map<std::string, std::int64_t> &ids, Statement &insert, Statement &select,
                        std::initializer_list<std::string_view> values);

    Connection &connection_;
    Retention retention_;
    Statement insertReading_;
    Statement insertOutbox_;
    Statement insertLogger_, selectLogger_, updateLoggerName_;
    Statement insertChannelSet_, selectChannelSet_;
    Statement insertError_, selectError_;
    Statement trimReadings_;
    // Same order as kRollupLevels; the position is the level index in a RollupKey.
    std::vector<RollupTables> rollupTables_;
    // Keyed by the values as Intern joins them; filled on first use and emptied only when a
    // transaction fails.
    std::map<std::string, std::int64_t> loggerIds_, channelSetIds_, errorIds_;
    std::map<std::int64_t, std::pair<std::string, std::string>> loggerNames_;  // name and location as stored
    // One bucket per level, logger and channel set, so its size does not grow with the span of
    // time written.
    std::map<RollupKey, OpenRollup> openRollups_;
    std::int64_t newest_ = 0;  // of the readings of the transaction, in ms
};

}  // namespace korvex::store
