/*
 * Writes batches of logger readings to PostgreSQL and hands the shared query code its rows. Append
 * runs one transaction: it turns site, channel set and error texts into ids, inserts the readings
 * in one statement, adds the ones that were new to the rollups and trims a bounded amount of old
 * rows. The id and name caches live as long as the store and mirror rows of the database, so a
 * failed batch empties them. Statements are prepared only in Write mode, and Append needs them.
 * Batches travel as one array per column, so the column order must agree between the SQL and the
 * code that fills the arrays.
 */
#include "pgstore/pg_store.h"

#include <algorithm>
#include <cctype>

#include "pgstore/pg_schema.h"
#include "store/rollup.h"
#include "store/schema.h"

namespace korvex::pgstore {

namespace {

using store::kMaxChannels;
using store::kRollupLevels;

// As the SQLite store: retention deletes at most this many rows of each
// table per transaction.
constexpr std::int64_t kTrimRowsPerStep = 2000;

// "$1::bigint[], $2::integer[], ..." for unnest().
std::string ArrayParameters(const std::vector<std::string_view> &types) {
    std::string text;
    for (std::size_t i = 0; i < types.size(); ++i)
        text += (i ? ", $" : "$") + std::to_string(i + 1) + "::" + std::string(types[i]) + "[]";
    return text;
}

// Start, logger, channel set, reads and failed, then min, max and sum for each channel: the order
// of store::RollupColumnNames() and of the arrays AddToRollups fills. Extremes fit an integer;
// counts and sums get bigint.
std::vector<std::string_view> RollupColumnTypes() {
    std::vector<std::string_view> types{"bigint", "integer", "integer", "bigint", "bigint"};
    for (int channel = 0; channel < kMaxChannels; ++channel) types.insert(types.end(), {"integer", "integer", "bigint"});
    return types;
}

// Adds a batch's new reads to a stored rollup row: counts and sums add up,
// extremes widen; a statistic without a good read is NULL.
std::string RollupUpsert(std::string_view table) {
    std::string merge = "reads = r.reads + excluded.reads, failed = r.failed + excluded.failed";
    for (int channel = 1; channel <= kMaxChannels; ++channel) {
        const std::string n = std::to_string(channel);
        // PostgreSQL's least() and greatest() skip NULL, so a side without a good read leaves the
        // other side's extreme standing.
        merge += ", min" + n + " = least(r.min" + n + ", excluded.min" + n + ")";
        merge += ", max" + n + " = greatest(r.max" + n + ", excluded.max" + n + ")";
        // Unlike least(), + gives NULL as soon as one side is NULL, hence the CASE: a stored NULL
        // and a new 40 give 40, a stored 100 and a new 40 give 140, and two NULLs stay NULL.
        merge += ", sum" + n + " = CASE WHEN r.sum" + n + " IS NULL THEN excluded.sum" + n + " WHEN excluded.sum" +
                 n + " IS NULL THEN r.sum" + n + " ELSE r.sum" + n + " + excluded.sum" + n + " END";
    }
    // Columns are matched by position. PostgreSQL refuses to update the same row twice in one ON
    // CONFLICT DO UPDATE, so the arrays may hold each logger, start and channel set only once;
    // AddToRollups sees to that by merging first.
    return "INSERT INTO " + std::string(table) + " AS r(" + store::RollupColumnNames() + ") SELECT * FROM unnest(" +
           ArrayParameters(RollupColumnTypes()) + ") ON CONFLICT (logger, start, channels) DO UPDATE SET " + merge;
}

// PostgreSQL's DELETE has no LIMIT, so a subquery picks the physical row addresses (ctid) of at
// most $2 rows. A row exactly at the cutoff $1 stays.
std::string TrimSql(std::string_view table, std::string_view column) {
    const std::string t(table), c(column);
    return "DELETE FROM " + t + " WHERE ctid = ANY(ARRAY(SELECT ctid FROM " + t + " WHERE " + c + " < $1 LIMIT $2))";
}

// Joins a statement's name and its rollup level: "trim_rollup" and 1 give "trim_rollup1".
// Preparing and running both build the name here, so they agree.
std::string LevelStatement(std::string_view what, std::size_t level) { return std::string(what) + std::to_string(level); }

// Widens a channel's 32-bit extreme for the 64-bit column arrays; an empty value stays empty.
std::optional<std::int64_t> Optional(const std::optional<std::int32_t> &value) {
    if (!value) return std::nullopt;
    return *value;
}

std::optional<std::int64_t> DurationMilliseconds(const std::optional<std::chrono::milliseconds> &duration) {
    if (!duration) return std::nullopt;
    return duration->count();
}

// SQLite's ?1 and bare ? as PostgreSQL's $1: a bare one follows the highest so far.
std::string NumberedParameters(const std::string &sql) {
    std::string numbered;
    // "a = ?2 AND b = ? AND c = ?1" becomes "a = $2 AND b = $3 AND c = $1": the bare one takes
    // highest + 1, and the later ?1 does not lower highest.
    int highest = 0;
    for (std::size_t at = 0; at < sql.size(); ++at) {
        if (sql[at] != '?') {
            numbered += sql[at];
            continue;
        }
        std::size_t end = at + 1;
        while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
        const int index = end > at + 1 ? std::stoi(sql.substr(at + 1, end - at - 1)) : highest + 1;
        highest = std::max(highest, index);
        numbered += '$' + std::to_string(index);
        // The loop's own ++at then lands on the first character after the digits.
        at = end - 1;
    }
    return numbered;
}

// A forward cursor over a result it owns. It starts before the first row, so Step must return true
// once before a column is read.
class PgRows : public store::Rows {
public:
    explicit PgRows(Result result) : result_(std::move(result)) {}
    bool Step() override { return ++row_ < result_.Rows(); }
    std::int64_t Int(int column) const override { return result_.Int(row_, column); }
    std::optional<std::int64_t> OptionalInt(int column) const override { return result_.OptionalInt(row_, column); }
    std::string Text(int column) const override { return result_.Text(row_, column); }

private:
    Result result_;
    int row_ = -1;
};

// An empty value stays an empty parameter instead of becoming the text "0", which as a retention
// would mean something else.
Parameter Number(const std::optional<std::int64_t> &value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

}  // namespace

PgStore::PgStore(const std::string &url, const std::optional<std::string> &password, Mode mode,
                 store::Retention retention)
    : connection_(url, password), retention_(retention) {
    // A reader changes nothing in the database: it checks the version and leaves without preparing
    // the writer's statements.
    if (mode == Mode::Read) {
        CheckReadable(connection_);
        return;
    }
    // The tables must be there first, since PostgreSQL resolves table and column names when a
    // statement is prepared.
    PrepareForWriting(connection_);
    PrepareStatements();
    KeepRetention();
}

// Takes SQL with SQLite's placeholders. Parameters go over as text in the order of their numbers,
// so parameters[0] is $1.
std::unique_ptr<store::Rows> PgStore::Select(const std::string &sql, const std::vector<store::SqlParameter> &parameters) {
    std::vector<Parameter> texts;
    for (const store::SqlParameter &parameter : parameters) {
        if (const auto *number = std::get_if<std::int64_t>(&parameter)) texts.emplace_back(std::to_string(*number));
        else texts.emplace_back(std::get<std::string>(parameter));
    }
    return std::make_unique<PgRows>(connection_.Query(NumberedParameters(sql), texts));
}

std::string PgStore::LoggerNamesSql() const {
    // The separators are set inside quoted SQL literals. The columns are the id, the port and the
    // stable id each with the site in front, then name, location and site.
    return std::string("SELECT id, site || '") + store::kSitePortSeparator + "' || port, site || '" +
           store::kSiteIdSeparator + "' || port_id, name, location, site FROM logger";
}

void PgStore::SummarizeEngine(store::StoreSummary &summary) {
    summary.schemaVersion = StoredVersion(connection_);
    summary.bytes = StoreBytes(connection_);
}

// InternRow builds its statement names as "insert_" or "select_" plus the table, so each lookup
// table needs both, taking the same values in the same order.
void PgStore::PrepareStatements() {
    connection_.Prepare("insert_logger",
                        "INSERT INTO logger(site, port, port_id) VALUES($1, $2, $3) ON CONFLICT DO NOTHING");
    connection_.Prepare("select_logger", "SELECT id FROM logger WHERE site = $1 AND port = $2 AND port_id = $3");
    connection_.Prepare("update_logger_name", "UPDATE logger SET name = $2, location = $3 WHERE id = $1");
    connection_.Prepare("insert_channel_set",
                        "INSERT INTO channel_set(types, calibration) VALUES($1, $2) ON CONFLICT DO NOTHING");
    connection_.Prepare("select_channel_set", "SELECT id FROM channel_set WHERE types = $1 AND calibration = $2");
    connection_.Prepare("insert_error_text", "INSERT INTO error_text(text) VALUES($1) ON CONFLICT DO NOTHING");
    connection_.Prepare("select_error_text", "SELECT id FROM error_text WHERE text = $1");
    // SELECT * fills reading by position: time, logger, channel set, result, error, then one
    // smallint for each channel, so the list of types must have 5 + kMaxChannels entries.
    // RETURNING gives back only the rows that were really inserted, which is how InsertReadings
    // tells new from known.
    connection_.Prepare("insert_readings",
                        "INSERT INTO reading SELECT * FROM unnest(" +
                            ArrayParameters({"bigint", "integer", "integer", "integer", "integer", "smallint",
                                             "smallint", "smallint"}) +
                            ") ON CONFLICT DO NOTHING RETURNING logger, time");
    connection_.Prepare("trim_readings", TrimSql("reading", "time"));
    for (std::size_t level = 0; level < std::size(kRollupLevels); ++level) {
        connection_.Prepare(LevelStatement("upsert_rollup", level), RollupUpsert(kRollupLevels[level].table));
        connection_.Prepare(LevelStatement("trim_rollup", level), TrimSql(kRollupLevels[level].table, "start"));
    }
}

// Recorded so that a reader can show what the writer last asked for.
void PgStore::KeepRetention() {
    // Written on each opening for writing, also when no limit is set, so that a limit from an
    // earlier run does not linger.
    const std::string set = "INSERT INTO setting VALUES($1, $2) ON CONFLICT(name) DO UPDATE SET value = excluded.value";
    connection_.Query(set, {"keep_raw_ms", Number(DurationMilliseconds(retention_.keepRaw))});
    connection_.Query(set, {"keep_rollups_ms", Number(DurationMilliseconds(retention_.keepRollups))});
}

std::size_t PgStore::Append(const std::vector<SiteReading> &readings) {
    if (readings.empty()) return 0;
    try {
        // Declared inside the try block, so that it is already gone when the handler clears the
        // caches.
        PgTransaction transaction(connection_);
        std::vector<Interned> ids;
        ids.reserve(readings.size());
        // The ids come first because both the readings and the rollups are stored under them.
        for (const SiteReading &reading : readings) ids.push_back(Intern(reading));
        const std::vector<bool> added = InsertReadings(readings, ids);
        AddToRollups(readings, ids, added);
        // Retention counts from the newest reading in this batch, not from the clock, so importing
        // old readings moves the cutoff no further than those readings reach.
        std::int64_t newest = 0;
        for (const SiteReading &one : readings)
            newest = std::max<std::int64_t>(newest, reader::EpochMilliseconds(one.reading.time));
        TrimStep(newest);
        transaction.Commit();
        return static_cast<std::size_t>(std::ranges::count(added, true));
    } catch (...) {
        // Rolled back: ids added in the transaction are gone with it.
        loggerIds_.clear();
        loggerNames_.clear();
        channelSetIds_.clear();
        errorIds_.clear();
        throw;
    }
}

// A failed reading has an error id, a successful one none, which is stored as NULL.
PgStore::Interned PgStore::Intern(const SiteReading &one) {
    const reader::Reading &reading = one.reading;
    Interned ids{LoggerId(one),
                 InternRow(channelSetIds_, "channel_set", {store::ChannelSetText(reading), store::CalibrationText(reading)}),
                 std::nullopt};
    if (!reading.Succeeded()) ids.error = InternRow(errorIds_, "error_text", {reading.error});
    return ids;
}

// As in the SQLite store: a logger keeps the name a site file gave it until
// it is read with another; a reading without one (an import) leaves it.
std::int64_t PgStore::LoggerId(const SiteReading &one) {
    const reader::Reading &reading = one.reading;
    const std::int64_t id = InternRow(loggerIds_, "logger", {one.site, reading.port, reading.portId});
    if (reading.name.empty() && reading.location.empty()) return id;
    // The first named reading of a logger since the cache was last empty writes its name, even if
    // the database holds the same one; after that only a change costs an update.
    auto [known, added] = loggerNames_.try_emplace(id);
    if (added || known->second != std::pair(reading.name, reading.location)) {
        connection_.RunPrepared("update_logger_name", {std::to_string(id), reading.name, reading.location});
        known->second = {reading.name, reading.location};
    }
    return id;
}

// The id of a row of a small lookup table, added when it is new.
std::int64_t PgStore::InternRow(std::map<std::string, std::int64_t> &ids, const std::string &table,
                                const std::vector<Parameter> &values) {
    std::string cacheKey;
    // The line break ends each value, so that "a", "bc" and "ab", "c" get different keys. Each
    // value is dereferenced and must be set.
    for (const Parameter &value : values) cacheKey.append(*value).push_back('\n');
    if (const auto found = ids.find(cacheKey); found != ids.end()) return found->second;
    // With DO NOTHING an insert gives no id for a row that exists already, so the id is selected
    // afterwards in either case.
    connection_.RunPrepared("insert_" + table, values);
    const std::int64_t id = connection_.RunPrepared("select_" + table, values).Int(0, 0);
    ids.emplace(cacheKey, id);
    return id;
}

// One statement for the whole batch; which readings were new comes back.
std::vector<bool> PgStore::InsertReadings(const std::vector<SiteReading> &readings, const std::vector<Interned> &ids) {
    // Turns the batch from rows into columns. Each reading adds one entry to every column, so that
    // position i means the same reading in all arrays.
    std::vector<std::vector<std::optional<std::int64_t>>> columns(5 + kMaxChannels);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const reader::Reading &reading = readings[i].reading;
        columns[0].push_back(reader::EpochMilliseconds(reading.time));
        columns[1].push_back(ids[i].logger);
        columns[2].push_back(ids[i].channels);
        columns[3].push_back(reading.result);
        columns[4].push_back(ids[i].error);
        for (std::size_t k = 0; k < static_cast<std::size_t>(kMaxChannels); ++k) {
            std::optional<std::int64_t> raw;
            // A channel that the reading lacks or that has no raw value still gets its entry, as
            // NULL.
            if (k < reading.channels.size() && reading.channels[k].raw) raw = *reading.channels[k].raw;
            columns[5 + k].push_back(raw);
        }
    }
    std::vector<Parameter> parameters;
    for (const auto &column : columns) parameters.emplace_back(ArrayText(column));
    const Result inserted = connection_.RunPrepared("insert_readings", parameters);

    // Finds a returned row's place in the batch. If two readings share logger and time, emplace
    // keeps the first, and the later one stays marked as not new.
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> index;
    for (std::size_t i = 0; i < readings.size(); ++i)
        index.emplace(std::pair(ids[i].logger, reader::EpochMilliseconds(readings[i].reading.time)), i);
    std::vector<bool> added(readings.size(), false);
    for (int row = 0; row < inserted.Rows(); ++row)
        added[index.at({inserted.Int(row, 0), inserted.Int(row, 1)})] = true;
    return added;
}

// Only new readings count, so that a delivery that comes again leaves the rollups as they were.
void PgStore::AddToRollups(const std::vector<SiteReading> &readings, const std::vector<Interned> &ids,
                           const std::vector<bool> &added) {
    // Merges the batch first, so that readings of the same bucket, logger and channel set become
    // one row for each level.
    std::map<RollupKey, store::RollupRow> rows;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (!added[i]) continue;
        const std::int64_t time = reader::EpochMilliseconds(readings[i].reading.time);
        for (std::size_t level = 0; level < std::size(kRollupLevels); ++level) {
            const std::int64_t start = store::BucketStart(time, kRollupLevels[level].width);
            store::RollupRow &row = rows[RollupKey(level, ids[i].logger, ids[i].channels, start)];
            // The line above creates the row on first use, and its start is not known until it is
            // set here.
            row.start = start;
            row.Add(readings[i].reading);
        }
    }
    for (std::size_t level = 0; level < std::size(kRollupLevels); ++level) {
        std::vector<std::vector<std::optional<std::int64_t>>> columns(store::rollup_column::kCount);
        for (const auto &[key, row] : rows) {
            if (std::get<0>(key) != level) continue;
            // The first five columns follow RollupColumnTypes; the rest get their places from
            // rollup_column.
            columns[0].push_back(row.start);
            columns[1].push_back(std::get<1>(key));
            columns[2].push_back(std::get<2>(key));
            columns[3].push_back(row.reads);
            columns[4].push_back(row.failed);
            for (int k = 0; k < kMaxChannels; ++k) {
                columns[store::rollup_column::Min(k)].push_back(Optional(row.channels[k].min));
                columns[store::rollup_column::Max(k)].push_back(Optional(row.channels[k].max));
                columns[store::rollup_column::Sum(k)].push_back(row.channels[k].sum);
            }
        }
        // Without new readings there is nothing to merge at this level.
        if (columns[0].empty()) continue;
        std::vector<Parameter> parameters;
        for (const auto &column : columns) parameters.emplace_back(ArrayText(column));
        connection_.RunPrepared(LevelStatement("upsert_rollup", level), parameters);
    }
}

// One bounded step of retention, measured from the newest reading written.
void PgStore::TrimStep(std::int64_t newest) {
    const std::string limit = std::to_string(kTrimRowsPerStep);
    // With newest at 10000000 and keepRaw at 3600000 ms, readings before 6400000 go, at most 2000
    // of them. What is left over waits for later batches. Without keepRaw, raw readings are kept.
    if (retention_.keepRaw)
        connection_.RunPrepared("trim_readings", {std::to_string(newest - retention_.keepRaw->count()), limit});
    if (retention_.keepRollups)
        for (std::size_t level = 0; level < std::size(kRollupLevels); ++level)
            connection_.RunPrepared(LevelStatement("trim_rollup", level),
                                    {std::to_string(newest - retention_.keepRollups->count()), limit});
}

}  // namespace korvex::pgstore
