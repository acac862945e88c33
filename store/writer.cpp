/*
 * Appends readings to an SQLite store inside transactions, keeping rollup rows and retention in
 * step with the raw rows. The append methods hand their loop to InTransaction, which then writes
 * the changed rollups, trims a step of old rows and commits. Insert resolves the ids of logger,
 * channel set and error text, stores the raw row and, if it was new, adds the reading to one
 * bucket per rollup level. Ids, names and open buckets are cached between transactions, so a
 * failure has to clear them.
 */
#include "store/writer.h"

#include <algorithm>
#include <stdexcept>

namespace korvex::store {

namespace {

// Retention deletes at most this many rows of each table per transaction,
// so that catching up with a new limit never holds the writer up for long.
constexpr std::int64_t kTrimRowsPerStep = 2000;
// Free pages handed back to the file system per transaction.
constexpr int kVacuumPagesPerStep = 128;

std::optional<std::int64_t> DurationMilliseconds(const std::optional<std::chrono::milliseconds> &duration) {
    if (!duration) return std::nullopt;
    return duration->count();
}

// ?1 is the cutoff and ?2 the step size. The subselect finds the value ?2 rows after the oldest;
// rows up to it go if they are also older than the cutoff, and rows sharing that value go
// together. With too few rows it yields NULL, and coalesce leaves the cutoff as the sole bound.
constexpr std::string_view kTrimSql =
    "DELETE FROM {0} WHERE {1} < ?1 AND {1} <= coalesce((SELECT {1} FROM {0} ORDER BY {1} LIMIT 1 OFFSET ?2), ?1)";

// Names are pasted in because SQL parameters can stand for values but not for tables or columns.
// Each loop runs until its placeholder is gone, so a name must not contain it.
std::string TrimSql(std::string_view table, std::string_view column) {
    std::string sql(kTrimSql);
    for (std::size_t at; (at = sql.find("{0}")) != std::string::npos;) sql.replace(at, 3, table);
    for (std::size_t at; (at = sql.find("{1}")) != std::string::npos;) sql.replace(at, 3, column);
    return sql;
}

}  // namespace

Writer::Writer(Connection &connection, const Retention &retention)
    : connection_(connection),
      retention_(retention),
      insertReading_(connection, "INSERT OR IGNORE INTO reading VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
      insertOutbox_(connection,
                    "INSERT INTO " + std::string(kOutboxTable) + "(time, logger, topic, payload) VALUES(?1, ?2, ?3, ?4)"),
      insertLogger_(connection, "INSERT OR IGNORE INTO logger(port, port_id) VALUES(?1, ?2)"),
      selectLogger_(connection, "SELECT id FROM logger WHERE port = ?1 AND port_id = ?2"),
      updateLoggerName_(connection, "UPDATE logger SET name = ?2, location = ?3 WHERE id = ?1"),
      insertChannelSet_(connection, "INSERT OR IGNORE INTO channel_set(types, calibration) VALUES(?1, ?2)"),
      selectChannelSet_(connection, "SELECT id FROM channel_set WHERE types = ?1 AND calibration = ?2"),
      insertError_(connection, "INSERT OR IGNORE INTO error_text(text) VALUES(?1)"),
      selectError_(connection, "SELECT id FROM error_text WHERE text = ?1"),
      trimReadings_(connection, TrimSql("reading", "time")) {
    for (const RollupLevel &level : kRollupLevels) {
        const std::string table(level.table);
        rollupTables_.push_back(RollupTables{
            level,
            std::make_unique<Statement>(connection, "SELECT " + RollupColumnNames() + " FROM " + table +
                                                        " WHERE start = ?1 AND logger = ?2 AND channels = ?3"),
            std::make_unique<Statement>(connection,
                                        "INSERT OR REPLACE INTO " + table + " VALUES(" + RollupPlaceholders() + ")"),
            std::make_unique<Statement>(connection, TrimSql(level.table, "start"))});
    }
    KeepRetention(retention);
}

// Recorded so that store-info can show what a writer last asked for.
void Writer::KeepRetention(const Retention &retention) {
    Transaction transaction(connection_);
    Statement set(connection_, "INSERT OR REPLACE INTO setting VALUES(?1, ?2)");
    set.Bind(1, std::string_view("keep_raw_ms")).Bind(2, DurationMilliseconds(retention.keepRaw)).Step();
    set.Bind(1, std::string_view("keep_rollups_ms")).Bind(2, DurationMilliseconds(retention.keepRollups)).Step();
    transaction.Commit();
}

std::size_t Writer::Append(std::span<const std::vector<Reading>> reads) {
    return InTransaction([&] {
        std::size_t added = 0;
        for (const auto &read : reads) added += InsertAll(read);
        return added;
    });
}

std::vector<std::int64_t> Writer::AppendKept(const std::vector<Reading> &read,
                                             std::span<const mqtt::Message> messages) {
    if (messages.size() != read.size()) throw std::invalid_argument("a message for each reading is needed");
    std::vector<std::int64_t> ids;
    InTransaction([&] {
        ids.assign(read.size(), 0);
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (!Insert(read[i])) continue;
            const mqtt::Message &message = messages[i];
            insertOutbox_.Bind(1, reader::EpochMilliseconds(read[i].time)).Bind(2, LoggerId(read[i]));
            insertOutbox_.Bind(3, message.topic).Bind(4, message.payload).Step();
            // Taken straight after the outbox insert; a logger or rollup insert in between would
            // replace it with its own row id.
            ids[i] = connection_.LastInsertId();
        }
        return read.size();
    });
    return ids;
}

std::size_t Writer::AppendAll(const std::function<bool(std::vector<Reading> &chunk)> &next) {
    return InTransaction([&] {
        std::size_t added = 0;
        // next gets an emptied chunk each time, and whatever it leaves there when returning false
        // is dropped. The chunks share one transaction, so an exception from a late one undoes the
        // earlier ones too.
        for (std::vector<Reading> chunk; next(chunk); chunk.clear()) added += InsertAll(chunk);
        return added;
    });
}

std::size_t Writer::InTransaction(const std::function<std::size_t()> &work) {
    try {
        Transaction transaction(connection_);
        newest_ = 0;
        const std::size_t added = work();
        // Before the commit, so that raw rows and the rollups counting them are stored together,
        // and before the trim, so that buckets just written for old readings fall under the limit
        // too.
        WriteDirtyRollups();
        TrimStep();
        transaction.Commit();
        return added;
    } catch (...) {
        // The transaction was rolled back: what is cached may not be stored.
        loggerIds_.clear();
        loggerNames_.clear();
        channelSetIds_.clear();
        errorIds_.clear();
        openRollups_.clear();
        throw;
    }
}

std::size_t Writer::InsertAll(const std::vector<Reading> &readings) {
    std::size_t added = 0;
    for (const Reading &reading : readings)
        if (Insert(reading)) ++added;
    return added;
}

bool Writer::Insert(const Reading &reading) {
    newest_ = std::max<std::int64_t>(newest_, reader::EpochMilliseconds(reading.time));
    const std::int64_t logger = LoggerId(reading);
    const std::int64_t channels = ChannelSetId(reading);
    insertReading_.Bind(1, reader::EpochMilliseconds(reading.time)).Bind(2, logger).Bind(3, channels);
    insertReading_.Bind(4, std::int64_t{reading.result});
    insertReading_.Bind(5, reading.Succeeded() ? std::nullopt : std::optional(ErrorId(reading.error)));
    // Every slot is bound on each call, since SQLite keeps old bindings when a statement is reset.
    // An absent channel gets an empty value; channels from kMaxChannels on are not stored.
    for (int i = 0; i < kMaxChannels; ++i) {
        std::optional<std::int64_t> raw;
        if (static_cast<std::size_t>(i) < reading.channels.size() && reading.channels[i].raw)
            raw = *reading.channels[i].raw;
        insertReading_.Bind(6 + i, raw);
    }
    insertReading_.Step();
    // Zero changes means OR IGNORE skipped the row as a conflict; leaving here keeps a repeated
    // import from counting a reading twice in the rollups. The check must directly follow the
    // step, as later writes change the count.
    if (connection_.Changes() == 0) return false;
    AddToRollups(reading, logger, channels);
    return true;
}

void Writer::AddToRollups(const Reading &reading, std::int64_t logger, std::int64_t channels) {
    const std::int64_t time = reader::EpochMilliseconds(reading.time);
    for (std::size_t level = 0; level < rollupTables_.size(); ++level) {
        OpenRollup &open =
            RollupFor(level, logger, channels, BucketStart(time, rollupTables_[level].level.width));
        open.row.Add(reading);
        open.dirty = true;
    }
}

// The row of the bucket a reading falls in. A logger's previous bucket is
// written out when it moves on; a bucket stored earlier (a restart within
// the minute, an import) is read back first, so that rows only ever grow.
Writer::OpenRollup &Writer::RollupFor(std::size_t level, std::int64_t logger, std::int64_t channels,
                                      std::int64_t start) {
    const RollupKey key{level, logger, channels};
    auto [entry, created] = openRollups_.try_emplace(key);
    OpenRollup &open = entry->second;
    // A new entry holds a default row, so it has to be loaded even if its start happens to match.
    if (!created && open.row.start == start) return open;
    // Written before it is overwritten below, or readings added since the last write would be
    // lost. A reading out of order just switches buckets again, at the cost of a write and a read.
    if (open.dirty) WriteRollup(key, open.row);
    open = OpenRollup{LoadRollup(level, logger, channels, start), false};
    return open;
}

RollupRow Writer::LoadRollup(std::size_t level, std::int64_t logger, std::int64_t channels, std::int64_t start) {
    Statement &select = *rollupTables_[level].select;
    select.Bind(1, start).Bind(2, logger).Bind(3, channels);
    if (!select.Step()) {
        RollupRow row;
        row.start = start;
        return row;
    }
    RollupRow row = RollupRow::Read(select);
    select.Reset();
    return row;
}

void Writer::WriteRollup(const RollupKey &key, const RollupRow &row) {
    const auto &[level, logger, channels] = key;
    Statement &replace = *rollupTables_[level].replace;
    row.Bind(replace, logger, channels);
    replace.Step();
}

void Writer::WriteDirtyRollups() {
    for (auto &[key, open] : openRollups_) {
        if (!open.dirty) continue;
        WriteRollup(key, open.row);
        // The bucket stays open in memory, so the next transaction can go on with it without
        // reading it back.
        open.dirty = false;
    }
}

// One bounded step of retention, measured from the newest reading written.
void Writer::TrimStep() {
    bool trimmed = false;
    if (retention_.keepRaw) {
        // newest_ covers this transaction alone, duplicates included, so an import of old readings
        // trims by their age, not by the store's latest. With newest_ at 10,000,000 and a limit of
        // 3,600,000 ms, rows before 6,400,000 qualify. An empty append leaves newest_ at 0, and a
        // positive limit then gives a cutoff before 1970.
        trimReadings_.Bind(1, newest_ - retention_.keepRaw->count()).Bind(2, kTrimRowsPerStep).Step();
        trimmed = true;
    }
    if (retention_.keepRollups) {
        for (RollupTables &tables : rollupTables_)
            tables.trim->Bind(1, newest_ - retention_.keepRollups->count()).Bind(2, kTrimRowsPerStep).Step();
        trimmed = true;
    }
    // Runs whenever a limit is set, even if nothing was deleted just now, so that pages freed by
    // earlier steps keep being returned. SQLite acts on it only in databases with incremental
    // auto-vacuum.
    if (trimmed) connection_.Execute("PRAGMA incremental_vacuum(" + std::to_string(kVacuumPagesPerStep) + ")");
}

// A logger given a name (a site file) keeps it until it is read with another:
// readings without one (an import, a watch without the file) leave it.
std::int64_t Writer::LoggerId(const Reading &reading) {
    const std::int64_t id = Intern(loggerIds_, insertLogger_, selectLogger_, {reading.port, reading.portId});
    if (reading.name.empty() && reading.location.empty()) return id;
    auto [known, added] = loggerNames_.try_emplace(id);
    // Both columns are written together: a reading with a name but an empty location also blanks
    // the stored location. The cache starts empty, so a new Writer updates the row once for the
    // first named reading.
    if (added || known->second != std::pair(reading.name, reading.location)) {
        updateLoggerName_.Bind(1, id).Bind(2, std::string_view(reading.name)).Bind(3, std::string_view(reading.location));
        updateLoggerName_.Step();
        known->second = {reading.name, reading.location};
    }
    return id;
}

std::int64_t Writer::ChannelSetId(const Reading &reading) {
    return Intern(channelSetIds_, insertChannelSet_, selectChannelSet_,
                  {ChannelSetText(reading), CalibrationText(reading)});
}

std::int64_t Writer::ErrorId(const std::string &text) { return Intern(errorIds_, insertError_, selectError_, {text}); }

// The id of a row of a small lookup table, added when it is new.
std::int64_t Writer::Intern(std::map<std::string, std::int64_t> &ids, Statement &insert, Statement &select,
                            std::initializer_list<std::string_view> values) {
    std::string cacheKey;
    // The newline ends each value, so that {ab, c} and {a, bc} get different keys.
    for (std::string_view value : values) cacheKey.append(value).push_back('\n');
    if (const auto found = ids.find(cacheKey); found != ids.end()) return found->second;
    int index = 1;
    for (std::string_view value : values) {
        insert.Bind(index, value);
        select.Bind(index++, value);
    }
    // Selecting after OR IGNORE works whether the row is new or was there already; the last insert
    // id would be wrong in the second case.
    insert.Step();
    select.Step();
    const std::int64_t id = select.Int(0);
    select.Reset();
    ids.emplace(cacheKey, id);
    return id;
}

}  // namespace korvex::store
