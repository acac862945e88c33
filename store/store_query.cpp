// Reading a store: raw readings, rollups, the resolution that suits a span,
// and a summary.
#include <algorithm>
#include <limits>
#include <tuple>
#include <system_error>

#include "protocol/channel_types.h"
#include "protocol/utf8_path.h"
#include "store/rollup.h"
#include "store/schema.h"
#include "store/store.h"

namespace korvex::store {

namespace {

// Stands in for a missing upper end, both as the bound of "time < ?2" and in the std::min of
// ChooseResolution.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();


// "AND logger IN (?, ?)" for the loggers asked for, bound from index `first`.
std::string LoggerFilter(const std::vector<std::int64_t> &loggers) {
    // No filter means all loggers. That is what an empty Query::ports asks for; a port that
    // matches nothing does not end up here, because SelectedLoggers throws for it.
    if (loggers.empty()) return {};
    std::string sql = " AND logger IN (";
    // Bare parameters take the numbers after the highest one so far. Behind ?1 and ?2 of the time
    // range, two loggers become 3 and 4, so this text must follow the range in the SQL.
    for (std::size_t i = 0; i < loggers.size(); ++i) sql += i == 0 ? "?" : ", ?";
    return sql + ")";
}

std::optional<std::int16_t> OptionalRaw(const Rows &row, int column) {
    const auto value = row.OptionalInt(column);
    if (!value) return std::nullopt;
    return static_cast<std::int16_t>(*value);
}

}  // namespace

// Runs a SELECT of the shared query code on this store's connection. The returned rows refer to
// that connection and must not outlive the store; the parameters may, since bound text is copied.
std::unique_ptr<Rows> Store::Select(const std::string &sql, const std::vector<SqlParameter> &parameters) {
    auto select = std::make_unique<Statement>(connection_, sql);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // SQLite counts parameters from 1: parameters[0] is ?1.
        const int index = static_cast<int>(i) + 1;
        if (const auto *number = std::get_if<std::int64_t>(&parameters[i])) select->Bind(index, *number);
        else select->Bind(index, std::string_view(std::get<std::string>(parameters[i])));
    }
    return select;
}

std::map<std::int64_t, LoggerName> ReadingQueries::Loggers() {
    std::map<std::int64_t, LoggerName> loggers;
    const auto select = Select(LoggerNamesSql(), {});
    while (select->Step())
        loggers[select->Int(0)] = LoggerName{select->Text(1), select->Text(2), select->Text(3), select->Text(4),
                                               select->Text(5)};
    return loggers;
}

std::vector<std::int64_t> ReadingQueries::SelectedLoggers(const std::map<std::int64_t, LoggerName> &loggers,
                                                 const std::vector<std::string> &ports) {
    std::vector<std::int64_t> selected;
    for (const std::string &port : ports) {
        const auto before = selected.size();
        // A name is compared with both the port and the stable id, and one port may select several
        // loggers.
        for (const auto &[id, logger] : loggers)
            if (logger.port == port || logger.portId == port) selected.push_back(id);
        // Nothing was added for this name, so it is unknown. Checked per name, so that one good
        // port does not hide a misspelt one beside it.
        if (selected.size() == before) throw UnknownLogger(Name(), port);
    }
    // A logger asked for by its port and again by its stable id is in the list twice; std::unique
    // removes only neighbours, hence the sort.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    return selected;
}

std::map<std::int64_t, ChannelSet> ReadingQueries::ChannelSets() {
    std::map<std::int64_t, ChannelSet> sets;
    const auto select = Select(ChannelSetsSql(), {});
    while (select->Step()) {
        std::vector<std::int32_t> types = ChannelTypesOfSet(select->Text(1));
        // The calibration text names channels by type, so the types are needed to line it up. The
        // result has one entry per type, which lets callers use the same index for both vectors.
        sets[select->Int(0)] = {types, CalibrationsOfSet(select->Text(2), types)};
    }
    return sets;
}

std::map<std::int64_t, std::string> ReadingQueries::ErrorTexts() {
    std::map<std::int64_t, std::string> texts;
    const auto select = Select("SELECT id, text FROM error_text", {});
    while (select->Step()) texts[select->Int(0)] = select->Text(1);
    return texts;
}

QueryResult ReadingQueries::Find(const Query &query) {
    QueryResult result;
    // Settled first, because SelectRows and FindRollups treat whatever is neither Raw nor Hour as
    // Minute, and Auto would slip through as that.
    result.resolution = ChooseResolution(query);
    if (result.resolution == Resolution::Raw)
        result.readings = FindReadings(query);
    else
        result.rollups = FindRollups(query, result.resolution);
    return result;
}

// Raw: time, logger, channels, result, error, v1, v2, v3.
// Rollups: RollupColumnNames().
constexpr int kRawFirstValue = 5;

// Selects the rows of a query in time order, for whole readings, rollups and samples alike. The
// column order depends on the resolution, so the caller must read the rows by the same resolution
// it passed.
std::unique_ptr<Rows> ReadingQueries::SelectRows(const Query &query, Resolution resolution) {
    const auto selected = SelectedLoggers(Loggers(), query.ports);
    // The smallest number leaves the start open. A given start is moved back to its bucket's start
    // for rollups: with hours, 5,400,000 ms (01:30) becomes 3,600,000 (01:00), or the hour that
    // contains the start would be lost.
    std::int64_t from = query.from ? reader::EpochMilliseconds(*query.from) : std::numeric_limits<std::int64_t>::min();
    std::string sql;
    if (resolution == Resolution::Raw) {
        sql = "SELECT time, logger, channels, result, error, v1, v2, v3 FROM reading WHERE time >= ?1 AND time < ?2";
    } else {
        const RollupLevel &level = resolution == Resolution::Hour ? kHourRollups : kMinuteRollups;
        sql = "SELECT " + RollupColumnNames() + " FROM " + std::string(level.table) + " WHERE start >= ?1 AND start < ?2";
        // Every bucket that overlaps [from, to).
        if (query.from) from = BucketStart(from, level.width);
    }
    // The order must match the SQL: ?1 is the start, ?2 the end, and the loggers follow for the
    // bare parameters of LoggerFilter.
    std::vector<SqlParameter> parameters{from, query.to ? reader::EpochMilliseconds(*query.to) : kNoLimit};
    parameters.insert(parameters.end(), selected.begin(), selected.end());
    // Column 1 is `time` in one table and `start` in the other, so it is ordered by position. The
    // logger breaks ties between rows of the same time.
    return Select(sql + LoggerFilter(selected) + " ORDER BY 1, logger", parameters);
}

std::vector<Reading> ReadingQueries::FindReadings(const Query &query) {
    const auto select = SelectRows(query, Resolution::Raw);
    return ReadingsOf(*select);
}

// Rows of time, logger, channels, result, error, v1, v2, v3 as readings.
std::vector<Reading> ReadingQueries::ReadingsOf(Rows &rows) {
    // The three lookup tables are loaded once, so that a row costs map lookups and no further
    // queries. A row that refers to an id missing from them makes at() throw std::out_of_range.
    const auto loggers = Loggers();
    const auto channelSets = ChannelSets();
    const auto errors = ErrorTexts();
    std::vector<Reading> readings;
    while (rows.Step()) {
        const LoggerName &logger = loggers.at(rows.Int(1));
        Reading reading{reader::FromEpochMilliseconds(rows.Int(0)), logger.port, logger.portId,
                        static_cast<std::int32_t>(rows.Int(3)), {}, {}, logger.name, logger.location, logger.site};
        // A null here means that the row has no error text; the reading's error then keeps its
        // initial value.
        if (const auto error = rows.OptionalInt(4)) reading.error = errors.at(*error);
        const ChannelSet &set = channelSets.at(rows.Int(2));
        // A row has no columns beyond v3, so further types of a set are not read. A null value
        // still gives a channel, with its type and calibration, so a read without values keeps its
        // shape.
        for (std::size_t i = 0; i < set.types.size() && i < kMaxChannels; ++i)
            reading.channels.push_back(
                {set.types[i], OptionalRaw(rows, kRawFirstValue + static_cast<int>(i)), set.calibrations[i]});
        readings.push_back(std::move(reading));
    }
    return readings;
}

// Each logger's latest hour from its hourly rollups, then its latest read in
// that hour: both engines look at few rows, however old a logger's last
// read. Materialized, so that neither engine turns it into a scan of every
// reading.
std::vector<Reading> ReadingQueries::Latest() {
    const std::string hours(kHourRollups.table);
    // The columns are those ReadingsOf expects. ?1 is the hour's width: for a latest hour starting
    // at 7,200,000 ms, reads from there up to but not including 10,800,000 are looked at. A logger
    // without hourly rollups has a null start, which no comparison matches, so the join leaves it
    // out; so it does when the raw readings of that hour are gone.
    const auto select = Select(
        "WITH latest_hour AS MATERIALIZED (SELECT l.id AS logger, (SELECT max(h.start) FROM " + hours +
            " h WHERE h.logger = l.id) AS start FROM logger l),"
            " latest_read AS MATERIALIZED (SELECT s.logger, (SELECT max(x.time) FROM reading x"
            " WHERE x.logger = s.logger AND x.time >= s.start AND x.time < s.start + ?1) AS time FROM latest_hour s)"
            " SELECT r.time, r.logger, r.channels, r.result, r.error, r.v1, r.v2, r.v3"
            " FROM latest_read t JOIN reading r ON r.logger = t.logger AND r.time = t.time",
        {std::int64_t{kHourRollups.width.count()}});
    std::vector<Reading> readings = ReadingsOf(*select);
    // The SELECT gives no order of its own. The key is a tuple of references, so the projection
    // must take the reading by reference: a copy would be gone before the comparison.
    std::ranges::sort(readings, {}, [](const Reading &reading) {
        return std::tie(reading.site, reading.port, reading.portId);
    });
    return readings;
}

std::vector<Rollup> ReadingQueries::FindRollups(const Query &query, Resolution resolution) {
    // Must be the same choice as in SelectRows, or the rollups would carry the wrong width.
    const RollupLevel &level = resolution == Resolution::Hour ? kHourRollups : kMinuteRollups;
    const auto loggers = Loggers();
    const auto channelSets = ChannelSets();
    const auto select = SelectRows(query, resolution);
    std::vector<Rollup> rollups;
    while (select->Step()) {
        const LoggerName &logger = loggers.at(select->Int(rollup_column::kLogger));
        const RollupRow row = RollupRow::Read(*select);
        Rollup rollup{reader::FromEpochMilliseconds(row.start), level.width, logger.port, logger.portId, row.reads, row.failed, {}, logger.name};
        const ChannelSet &set = channelSets.at(select->Int(rollup_column::kChannels));
        for (std::size_t i = 0; i < set.types.size() && i < kMaxChannels; ++i) {
            const ChannelStats &stats = row.channels[i];
            // A missing sum becomes 0, but the minimum and maximum stay empty. They, not the sum,
            // tell whether the channel has values, and MeanStep relies on that.
            rollup.channels.push_back({set.types[i], stats.min, stats.max, stats.sum.value_or(0), set.calibrations[i]});
        }
        rollups.push_back(std::move(rollup));
    }
    return rollups;
}

// Visits each row once per channel, with the row's read counts repeated for every one of them: a
// caller that adds up `reads` over all calls counts a row of three channels three times.
Resolution ReadingQueries::ForEachSample(const Query &query, const std::function<void(const Sample &)> &visit) {
    const Resolution resolution = ChooseResolution(query);
    const auto channelSets = ChannelSets();
    const auto select = SelectRows(query, resolution);
    const bool raw = resolution == Resolution::Raw;
    // One sample is reused for all calls, so a visitor must copy what it wants to keep.
    Sample sample;
    while (select->Step()) {
        // Raw and rollup rows both begin with their time, logger and channel set.
        sample.logger = select->Int(rollup_column::kLogger);
        sample.time = reader::FromEpochMilliseconds(select->Int(rollup_column::kStart));
        const ChannelSet &set = channelSets.at(select->Int(rollup_column::kChannels));
        const std::vector<std::int32_t> &types = set.types;
        // RollupRow::Read needs the columns of a rollup table, which a raw row does not have.
        const RollupRow row = raw ? RollupRow{} : RollupRow::Read(*select);
        // Column 3 is the result of a raw reading, 0 for a good one, but the read count of a
        // rollup; hence the test of `raw` first.
        const bool good = raw && select->Int(3) == 0;
        sample.reads = raw ? (good ? 1 : 0) : row.reads;
        sample.failed = raw ? (good ? 0 : 1) : row.failed;
        for (std::size_t i = 0; i < types.size() && i < kMaxChannels; ++i) {
            sample.channel = i;
            sample.type = types[i];
            sample.calibration = set.calibrations[i];
            if (raw) {
                const auto value = OptionalRaw(*select, kRawFirstValue + static_cast<int>(i));
                // Raw values are converted to steps, the unit of the rollups, so that a visitor
                // can fold both alike. A single read is its own minimum, maximum and sum: a step
                // of 215 gives 215 three times, and sum / reads is 215 again.
                sample.min = sample.max = value ? std::optional(ReadingStep(types[i], *value)) : std::nullopt;
                sample.sum = sample.min.value_or(0);
            } else {
                sample.min = row.channels[i].min;
                sample.max = row.channels[i].max;
                sample.sum = row.channels[i].sum.value_or(0);
            }
            visit(sample);
        }
    }
    return resolution;
}

// The earliest and latest `column` of a table; both stay unset when it is empty. For a rollup
// table the last one is the start of the last bucket, not its end. The names become part of the
// SQL, since identifiers cannot be bound.
Span ReadingQueries::TableSpan(std::string_view table, std::string_view column) {
    const std::string name(table), key(column);
    // Two subqueries, because SQLite can take a lone min or max from one end of an index, but
    // scans when both are asked for in one SELECT.
    const auto select = Select("SELECT (SELECT min(" + key + ") FROM " + name + "), (SELECT max(" + key + ") FROM " +
                                   name + ")",
                               {});
    Span span;
    if (select->Step()) {
        if (const auto first = select->OptionalInt(0)) span.first = reader::FromEpochMilliseconds(*first);
        if (const auto last = select->OptionalInt(1)) span.last = reader::FromEpochMilliseconds(*last);
    }
    return span;
}

// The coarsest resolution that gives at least query.minimumPoints points
// over the span asked for, bounded by what the store holds.
Resolution ReadingQueries::ChooseResolution(const Query &query) {
    if (query.resolution != Resolution::Auto) return query.resolution;
    const Span held = TableSpan(kMinuteRollups.table, "start");
    // Without minute rollups there is no span to measure, so raw readings are the answer.
    if (!held.first) return Resolution::Raw;
    const std::int64_t from = std::max(reader::EpochMilliseconds(*held.first), query.from ? reader::EpochMilliseconds(*query.from) : 0);
    // The last bucket reaches one width past its start. Without adding it, a store that holds a
    // single minute would have a span of 0.
    const std::int64_t to = std::min(reader::EpochMilliseconds(*held.last) + kMinuteRollups.width.count(),
                                     query.to ? reader::EpochMilliseconds(*query.to) : kNoLimit);
    // A query wholly before or after what is held gives a negative difference, which counts as an
    // empty span.
    const std::int64_t span = std::max<std::int64_t>(to - from, 0);
    // With the default of 500 points, 30 days are 720 hours and give Hour; 10 days are only 240
    // hours but 14,400 minutes and give Minute; 8 hours are 480 minutes and give Raw.
    if (span / kHourRollups.width.count() >= query.minimumPoints) return Resolution::Hour;
    if (span / kMinuteRollups.width.count() >= query.minimumPoints) return Resolution::Minute;
    return Resolution::Raw;
}

StoreSummary ReadingQueries::Summarize() {
    StoreSummary summary;
    const auto loggers = Loggers();
    const auto channelSets = ChannelSets();
    // The list of loggers comes from the hourly rollups, so a logger without any is not in the
    // summary, though Loggers() returns it.
    const auto select = Select("SELECT logger, min(start), max(start), sum(reads), sum(failed) FROM " +
                                   std::string(kHourRollups.table) + " GROUP BY logger ORDER BY logger",
                               {});
    while (select->Step()) {
        const LoggerName &logger = loggers.at(select->Int(0));
        // Calibrations runs a SELECT of its own while this one is still being stepped, so an
        // engine must allow several open results at once.
        summary.loggers.push_back({logger.port, logger.portId, logger.name, logger.location,
                                   Calibrations(select->Int(0), channelSets),
                                   {reader::FromEpochMilliseconds(select->Int(1)),
                                    reader::FromEpochMilliseconds(select->Int(2))},
                                   select->Int(3), select->Int(4)});
    }
    summary.raw = TableSpan("reading", "time");
    summary.minuteRollups = TableSpan(kMinuteRollups.table, "start");
    summary.hourRollups = TableSpan(kHourRollups.table, "start");
    summary.retention = {SettingDuration("keep_raw_ms"), SettingDuration("keep_rollups_ms")};
    // Comes last, so an engine finds the shared part filled in and can add to it or replace it.
    SummarizeEngine(summary);
    return summary;
}

// The hours each calibrated channel set of `logger` was read in.
std::vector<CalibrationSummary> ReadingQueries::Calibrations(std::int64_t logger,
                                                             const std::map<std::int64_t, ChannelSet> &sets) {
    // One row per channel set, ordered by its first hour, then by its last. A calibration shared
    // by two sets of the logger is therefore listed once for each.
    const auto select = Select("SELECT channels, min(start), max(start) FROM " + std::string(kHourRollups.table) +
                                   " WHERE logger = ?1 GROUP BY channels ORDER BY 2, 3",
                               {logger});
    std::vector<CalibrationSummary> calibrations;
    while (select->Step()) {
        const ChannelSet &set = sets.at(select->Int(0));
        // Both ends are starts of hours, so the last read may be up to an hour later than `last`.
        const Span span{reader::FromEpochMilliseconds(select->Int(1)), reader::FromEpochMilliseconds(select->Int(2))};
        for (std::size_t i = 0; i < set.types.size(); ++i)
            if (set.calibrations[i]) calibrations.push_back({set.types[i], *set.calibrations[i], span});
    }
    return calibrations;
}

std::optional<std::chrono::milliseconds> ReadingQueries::SettingDuration(const std::string &name) {
    const auto select = Select("SELECT value FROM setting WHERE name = ?1", {name});
    // A setting that was not stored and one stored as null both come back as nothing.
    if (!select->Step()) return std::nullopt;
    const auto value = select->OptionalInt(0);
    if (!value) return std::nullopt;
    return std::chrono::milliseconds(*value);
}

void Store::SummarizeEngine(StoreSummary &summary) {
    summary.schemaVersion = connection_.PragmaInt("user_version");
    for (const char *suffix : {"", "-wal"}) {
        std::error_code error;
        // += appends to the file name itself, where /= would name a file inside a directory. The
        // error_code overload does not throw, and the log may well be absent, as after the last
        // connection has closed; a file without a size adds nothing.
        const auto size = std::filesystem::file_size(std::filesystem::path(File()) += suffix, error);
        if (!error) summary.bytes += static_cast<std::int64_t>(size);
    }
    summary.unrecomputedMinuteRollups = UnrecomputedRollups(kMinuteRollups.table);
    summary.unrecomputedHourRollups = UnrecomputedRollups(kHourRollups.table);
    Statement unsent(connection_, "SELECT count(*) FROM " + std::string(kOutboxTable));
    // A count without grouping gives exactly one row, even for an empty table, so the result needs
    // no check.
    unsent.Step();
    summary.unsentMessages = unsent.Int(0);
    unsent.Reset();
}

// Those still kept: retention drops them with their rows.
std::int64_t Store::UnrecomputedRollups(std::string_view table) {
    const std::string rollups(table), listed(kUnrecomputedTable);
    // The join is on a rollup's whole key, so a listed rollup whose row is gone finds no partner
    // and is not counted. Both levels share the list; `level` holds the name of the rollup table
    // and keeps an hour from matching the minute with the same start.
    Statement count(connection_, "SELECT count(*) FROM " + listed + " JOIN " + rollups + " USING(start, logger, channels)"
                                 " WHERE " + listed + ".level = ?1");
    count.Bind(1, table);
    count.Step();
    const std::int64_t rows = count.Int(0);
    // Step resets the statement only after the last row, and the single row here was not stepped
    // past. The count is copied out before, because a reset statement has no row to read.
    count.Reset();
    return rows;
}

}  // namespace korvex::store
