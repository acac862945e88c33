#include "store/schema.h"

#include <array>
#include <string>

namespace korvex::store {

namespace {

std::string RollupTable(std::string_view name) {
    return "CREATE TABLE " + std::string(name) +
           "(start INTEGER NOT NULL, logger INTEGER NOT NULL REFERENCES logger(id),"
           " channels INTEGER NOT NULL REFERENCES channel_set(id),"
           " reads INTEGER NOT NULL, failed INTEGER NOT NULL,"
           " min1 INTEGER, max1 INTEGER, sum1 INTEGER,"
           " min2 INTEGER, max2 INTEGER, sum2 INTEGER,"
           " min3 INTEGER, max3 INTEGER, sum3 INTEGER,"
           " PRIMARY KEY(start, logger, channels)) WITHOUT ROWID;";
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

// Step i brings a store of version i to version i + 1.
using Migration = void (*)(Connection &);
constexpr std::array<Migration, kSchemaVersion> kMigrations{CreateVersion1};

std::int64_t CheckedVersion(Connection &connection) {
    const std::int64_t application = connection.PragmaInt("application_id");
    const std::int64_t version = connection.PragmaInt("user_version");
    const bool empty = connection.PragmaInt("schema_version") == 0;
    if (application != kApplicationId && !(application == 0 && version == 0 && empty))
        throw StoreError(connection.File().string() + " is not a korvex store");
    if (version > kSchemaVersion)
        throw StoreError(connection.File().string() + " was written by a newer version of korvex (store version " +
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

void PrepareForWriting(Connection &connection) {
    const std::int64_t version = CheckedVersion(connection);
    // auto_vacuum takes effect only before the first table; on an existing
    // store it is what it was made with.
    connection.Execute("PRAGMA auto_vacuum = INCREMENTAL");
    connection.Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                       " PRAGMA journal_size_limit = 16777216");
    if (version < kSchemaVersion) Migrate(connection, version);
}

void CheckReadable(Connection &connection) {
    if (CheckedVersion(connection) == 0) throw StoreError(connection.File().string() + " is not a korvex store");
}

}  // namespace korvex::store
