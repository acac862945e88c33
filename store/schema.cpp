#include "store/schema.h"

#include <array>
#include <charconv>
#include <iterator>
#include <map>
#include <string>

#include "protocol/utf8_path.h"
#include "store/rollup.h"

namespace korvex::store {

namespace {

// Each channel's columns, in the order rollup_column counts them.
constexpr std::array<std::string_view, 3> kChannelStatistics{"min", "max", "sum"};

std::string ChannelColumns(std::string_view suffix) {
    std::string columns;
    for (int channel = 1; channel <= kMaxChannels; ++channel)
        for (std::string_view statistic : kChannelStatistics)
            columns.append(", ").append(statistic).append(std::to_string(channel)).append(suffix);
    return columns;
}

std::string RollupTable(std::string_view name) {
    return "CREATE TABLE " + std::string(name) +
           "(start INTEGER NOT NULL, logger INTEGER NOT NULL REFERENCES logger(id),"
           " channels INTEGER NOT NULL REFERENCES channel_set(id),"
           " reads INTEGER NOT NULL, failed INTEGER NOT NULL" +
           ChannelColumns(" INTEGER") + ", PRIMARY KEY(start, logger, channels)) WITHOUT ROWID;";
}

// Version 1. Times are milliseconds since 1970-01-01 UTC. One row per read
// of one logger, keyed by time first, so that a read of all loggers appends
// at the end of the table and its pages fill up.
void CreateVersion1(Connection &connection) {
    connection.Execute(
        "CREATE TABLE logger(id INTEGER PRIMARY KEY, port TEXT NOT NULL, port_id TEXT NOT NULL,"
        " UNIQUE(port, port_id));"
        "CREATE TABLE channel_set(id INTEGER PRIMARY KEY, types TEXT NOT NULL UNIQUE);"
        "CREATE TABLE error_text(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);"
        "CREATE TABLE reading(time INTEGER NOT NULL, logger INTEGER NOT NULL REFERENCES logger(id),"
        " channels INTEGER NOT NULL REFERENCES channel_set(id), result INTEGER NOT NULL,"
        " error INTEGER REFERENCES error_text(id), v1 INTEGER, v2 INTEGER, v3 INTEGER,"
        " PRIMARY KEY(time, logger)) WITHOUT ROWID;"
        "CREATE TABLE setting(name TEXT PRIMARY KEY, value) WITHOUT ROWID;" +
        RollupTable(kMinuteRollups.table) + RollupTable(kHourRollups.table));
}

// Version 2. Rollups of channels whose steps differ from their wire bits are
// recomputed from the raw readings; those whose readings are gone are listed.
void UpgradeToVersion2(Connection &connection) {
    connection.Execute("CREATE TABLE " + std::string(kUnrecomputedTable) +
                       "(level TEXT NOT NULL, start INTEGER NOT NULL, logger INTEGER NOT NULL, channels INTEGER NOT NULL,"
                       " PRIMARY KEY(level, start, logger, channels)) WITHOUT ROWID");
    RecomputeRollupsAsSteps(connection);
}

// Version 3. The broker's outbox. A row is added with its reading and
// deleted once acknowledged, so the table holds the backlog alone and a
// restart finds it at once; ids rise in the order of the reads and are
// never given again (AUTOINCREMENT), also once the table is empty. A message
// keeps its own topic and payload, so that it goes out as it would have live
// whatever the reading's raw row becomes (retention leaves the outbox alone).
void AddOutboxTables(Connection &connection) {
    connection.Execute("CREATE TABLE " + std::string(kOutboxTable) +
                       "(id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, logger INTEGER NOT NULL REFERENCES logger(id),"
                       " topic TEXT NOT NULL, payload TEXT NOT NULL)");
}

// Version 4. Alarm history, one row per firing or resolved alarm; the index
// finds each rule's latest row, which carries a firing alarm across a restart.
void AddAlarmTables(Connection &connection) {
    connection.Execute("CREATE TABLE " + std::string(kAlarmTable) +
                       "(time INTEGER NOT NULL, port_id TEXT NOT NULL, rule TEXT NOT NULL, port TEXT NOT NULL,"
                       " name TEXT NOT NULL, location TEXT NOT NULL, kind TEXT NOT NULL, channel TEXT NOT NULL,"
                       " state TEXT NOT NULL, value REAL, limit_value REAL NOT NULL);"
                       "CREATE INDEX alarm_event_by_rule ON " + std::string(kAlarmTable) + "(port_id, rule, time);"
                       "CREATE INDEX alarm_event_by_time ON " + std::string(kAlarmTable) + "(time)");
}

// Version 5. A calibration changes which values a raw reading stands for:
// the channel set it is stored with says which applied, so that raw
// readings and rollups of one set share one calibration and history gives
// each reading with the calibration of its time. A logger keeps the latest
// name and location it was read with.
void AddCalibrationTables(Connection &connection) {
    connection.Execute(
        "CREATE TABLE channel_set_3(id INTEGER PRIMARY KEY, types TEXT NOT NULL,"
        " calibration TEXT NOT NULL DEFAULT '', UNIQUE(types, calibration));"
        "INSERT INTO channel_set_3(id, types) SELECT id, types FROM channel_set;"
        "DROP TABLE channel_set;"
        "ALTER TABLE channel_set_3 RENAME TO channel_set;"
        "ALTER TABLE logger ADD COLUMN name TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE logger ADD COLUMN location TEXT NOT NULL DEFAULT ''");
}

// Step i brings a store of version i to version i + 1.
using Migration = void (*)(Connection &);
constexpr std::array<Migration, kSchemaVersion> kMigrations{CreateVersion1, UpgradeToVersion2, AddOutboxTables,
                                                             AddAlarmTables, AddCalibrationTables};

std::int64_t CheckedVersion(Connection &connection) {
    const std::int64_t application = connection.PragmaInt("application_id");
    const std::int64_t version = connection.PragmaInt("user_version");
    const bool empty = connection.PragmaInt("schema_version") == 0;
    if (application != kApplicationId && !(application == 0 && version == 0 && empty))
        throw StoreError(Utf8Name(connection.File()) + " is not a korvex store");
    if (version > kSchemaVersion)
        throw StoreError(Utf8Name(connection.File()) + " was written by a newer version of korvex (store version " +
                         std::to_string(version) + "; this version knows up to " +
                         std::to_string(kSchemaVersion) + "); update korvex to use it");
    return version;
}

void Migrate(Connection &connection, std::int64_t from) {
    Transaction transaction(connection);
    for (std::int64_t version = from; version < kSchemaVersion; ++version) kMigrations[version](connection);
    connection.Execute("PRAGMA application_id = " + std::to_string(kApplicationId) +
                       "; PRAGMA user_version = " + std::to_string(kSchemaVersion));
    transaction.Commit();
}

double ExactNumber(std::string_view text) {
    double number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

}  // namespace

std::string RollupColumnNames() { return "start, logger, channels, reads, failed" + ChannelColumns(""); }

std::string ChannelSetText(const std::vector<std::int32_t> &types) {
    std::string text;
    for (const std::int32_t type : types) {
        if (!text.empty()) text += ',';
        text += std::to_string(type);
    }
    return text;
}

std::vector<std::int32_t> ChannelTypesOfSet(const std::string &text) {
    std::vector<std::int32_t> types;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        types.push_back(std::stoi(text.substr(at, end - at)));
        at = end + 1;
    }
    return types;
}

std::string ExactText(double number) {
    char text[32];
    const auto written = std::to_chars(std::begin(text), std::end(text), number);
    return std::string(text, written.ptr);
}

std::string CalibrationText(const std::vector<std::optional<reader::Calibration>> &calibrations,
                            const std::vector<std::int32_t> &types) {
    std::string text;
    for (std::size_t i = 0; i < calibrations.size() && i < types.size(); ++i) {
        if (!calibrations[i]) continue;
        if (!text.empty()) text += ';';
        text += std::to_string(types[i]) + ':' + ExactText(calibrations[i]->offset) + ':' +
                ExactText(calibrations[i]->gain);
    }
    return text;
}

std::string ChannelSetText(const reader::Reading &reading) {
    std::vector<std::int32_t> types;
    for (const auto &channel : reading.channels) types.push_back(channel.type);
    return ChannelSetText(types);
}

std::string CalibrationText(const reader::Reading &reading) {
    std::vector<std::int32_t> types;
    std::vector<std::optional<reader::Calibration>> calibrations;
    for (const auto &channel : reading.channels) {
        types.push_back(channel.type);
        calibrations.push_back(channel.calibration);
    }
    return CalibrationText(calibrations, types);
}

std::vector<std::optional<reader::Calibration>> CalibrationsOfSet(const std::string &text,
                                                                  const std::vector<std::int32_t> &types) {
    std::map<std::int32_t, reader::Calibration> byType;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(at, end - at);
        const std::size_t first = entry.find(':'), second = entry.find(':', first + 1);
        byType[std::stoi(entry.substr(0, first))] = {ExactNumber(entry.substr(first + 1, second - first - 1)),
                                                     ExactNumber(entry.substr(second + 1))};
        at = end + 1;
    }
    std::vector<std::optional<reader::Calibration>> calibrations;
    for (const std::int32_t type : types) {
        const auto found = byType.find(type);
        calibrations.push_back(found != byType.end() ? std::optional(found->second) : std::nullopt);
    }
    return calibrations;
}

std::string RollupPlaceholders() {
    std::string placeholders;
    for (int column = 1; column <= rollup_column::kCount; ++column)
        placeholders += (column == 1 ? "?" : ", ?") + std::to_string(column);
    return placeholders;
}

void PrepareForWriting(Connection &connection) {
    const std::int64_t version = CheckedVersion(connection);
    // auto_vacuum takes effect only before the first table; on an existing
    // store it is what it was made with.
    connection.Execute("PRAGMA auto_vacuum = INCREMENTAL");
    connection.Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                       " PRAGMA journal_size_limit = 16777216");
    if (version < kSchemaVersion) Migrate(connection, version);
}

std::int64_t CheckReadable(Connection &connection) {
    const std::int64_t version = CheckedVersion(connection);
    if (version == 0) throw StoreError(Utf8Name(connection.File()) + " is not a korvex store");
    return version;
}

}  // namespace korvex::store
