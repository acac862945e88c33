// The tables of a korvex store in PostgreSQL and their version: the SQLite
// store's model (raw readings with failed reads, 1-minute and 1-hour rollups
// of steps, retention) with a site per logger. The version is the highest in
// the table schema_version; a writer brings an older database up step by
// step, and a newer one is refused.
#pragma once

#include <cstdint>

#include "pgstore/pg_connection.h"

namespace korvex::pgstore {

// 2: a channel set carries the calibration its readings were taken with; a
//    logger its latest name and location.
inline constexpr std::int64_t kPgSchemaVersion = 2;

// Sets up a database for writing: creates the tables or migrates them.
void PrepareForWriting(PgConnection &connection);
// Checks that the database holds a store this version understands.
void CheckReadable(PgConnection &connection);
// The version the database holds; 0 for none.
std::int64_t StoredVersion(PgConnection &connection);
// What the store's tables take on disk, with their indexes.
std::int64_t StoreBytes(PgConnection &connection);

}  // namespace korvex::pgstore
