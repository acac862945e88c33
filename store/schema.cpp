#include "store/schema.h"

#include <array>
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

// Step i brings a store of version i to version i + 1.
using Migration = void (*)(Connection &);
constexpr std::array<Migration, kSchemaVersion> kMigrations{CreateVersion1, UpgradeToVersion2};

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
