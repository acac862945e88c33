#include "pgstore/pg_schema.h"

#include <array>
#include <string>

#include "store/schema.h"

namespace korvex::pgstore {

namespace {

// Taken for the migration so that two writers starting at once do not both
// create the tables: "KVX1", as the SQLite store's application id.
constexpr std::int64_t kMigrationLock = store::kApplicationId;

// A rollup row is rewritten with every batch that adds to it: room on its
// page lets PostgreSQL update it in place (HOT) instead of touching the index.
std::string RollupTable(std::string_view name) {
    std::string columns;
    for (int channel = 1; channel <= store::kMaxChannels; ++channel) {
        const std::string n = std::to_string(channel);
        columns += ", min" + n + " integer, max" + n + " integer, sum" + n + " bigint";
    }
    return "CREATE TABLE " + std::string(name) +
           "(start bigint NOT NULL, logger integer NOT NULL, channels integer NOT NULL,"
           " reads bigint NOT NULL, failed bigint NOT NULL" +
           columns + ", PRIMARY KEY(logger, start, channels)) WITH (fillfactor = 50);";
}

// Version 1. Times are milliseconds since 1970-01-01 UTC, as in the SQLite
// store; raw values are the loggers' 16-bit readings. A reading is one per
// logger and time: a message delivered twice adds nothing. The ids of
// logger, channel set and error text are the writer's own, never dangling:
// readings and rollups carry no foreign keys, whose checks would cost each
// row lookups in three tables (as in the SQLite store, which checks none).
void CreateVersion1(PgConnection &connection) {
    connection.Execute(
        "CREATE TABLE logger(id serial PRIMARY KEY, site text NOT NULL, port text NOT NULL,"
        " port_id text NOT NULL, UNIQUE(site, port, port_id));"
        "CREATE TABLE channel_set(id serial PRIMARY KEY, types text NOT NULL UNIQUE);"
        "CREATE TABLE error_text(id serial PRIMARY KEY, text text NOT NULL UNIQUE);"
        "CREATE TABLE reading(time bigint NOT NULL, logger integer NOT NULL, channels integer NOT NULL,"
        " result integer NOT NULL, error integer, v1 smallint, v2 smallint, v3 smallint,"
        " PRIMARY KEY(logger, time));"
        // Retention and queries of every logger go by time; readings come in time order.
        "CREATE INDEX reading_time ON reading USING brin(time);"
        "CREATE TABLE setting(name text PRIMARY KEY, value bigint);" +
        RollupTable(store::kMinuteRollups.table) + RollupTable(store::kHourRollups.table));
}

// Version 2, as version 5 of the SQLite store: a reading's channel set says
// which calibration turned its raw values into values, so that a change of
// calibration starts new rows and never rewrites old ones.
void AddCalibrationsAndNames(PgConnection &connection) {
    connection.Execute(
        "ALTER TABLE channel_set ADD COLUMN calibration text NOT NULL DEFAULT '';"
        "ALTER TABLE channel_set DROP CONSTRAINT channel_set_types_key;"
        "ALTER TABLE channel_set ADD UNIQUE(types, calibration);"
        "ALTER TABLE logger ADD COLUMN name text NOT NULL DEFAULT '';"
        "ALTER TABLE logger ADD COLUMN location text NOT NULL DEFAULT ''");
}

// Step i brings a database of version i to version i + 1.
using Migration = void (*)(PgConnection &);
constexpr std::array<Migration, kPgSchemaVersion> kMigrations{CreateVersion1, AddCalibrationsAndNames};

std::int64_t CheckedVersion(PgConnection &connection) {
    const std::int64_t version = StoredVersion(connection);
    if (version > kPgSchemaVersion)
        throw StoreError(connection.Name() + " was written by a newer version of korvex (store version " +
                         std::to_string(version) + "; this version knows up to " +
                         std::to_string(kPgSchemaVersion) + "); update korvex to use it");
    return version;
}

}  // namespace

std::int64_t StoredVersion(PgConnection &connection) {
    if (connection.Query("SELECT to_regclass('schema_version') IS NULL").Text(0, 0) == "t") return 0;
    const Result version = connection.Query("SELECT coalesce(max(version), 0) FROM schema_version");
    return version.Int(0, 0);
}

// Every table of the store; one that an older version lacks counts nothing.
std::int64_t StoreBytes(PgConnection &connection) {
    const Result bytes = connection.Query(
        "SELECT coalesce(sum(pg_total_relation_size(to_regclass(name))), 0) FROM unnest(ARRAY['schema_version',"
        " 'logger', 'channel_set', 'error_text', 'reading', 'setting', $1, $2]) AS name",
        {std::string(store::kMinuteRollups.table), std::string(store::kHourRollups.table)});
    return bytes.Int(0, 0);
}

void PrepareForWriting(PgConnection &connection) {
    // Up to date: a writer with rights on the rows only (README) goes on.
    if (CheckedVersion(connection) == kPgSchemaVersion) return;
    PgTransaction transaction(connection);
    connection.Query("SELECT pg_advisory_xact_lock($1)", {std::to_string(kMigrationLock)});
    connection.Execute("CREATE TABLE IF NOT EXISTS schema_version(version integer PRIMARY KEY,"
                       " applied timestamptz NOT NULL DEFAULT now())");
    const std::int64_t from = CheckedVersion(connection);
    for (std::int64_t version = from; version < kPgSchemaVersion; ++version) {
        kMigrations[version](connection);
        connection.Query("INSERT INTO schema_version(version) VALUES($1)", {std::to_string(version + 1)});
    }
    transaction.Commit();
}

void CheckReadable(PgConnection &connection) {
    if (CheckedVersion(connection) == 0) throw StoreError(connection.Name() + " holds no korvex store");
}

}  // namespace korvex::pgstore
