// A store named by the user for reading, whichever engine holds it: a
// postgresql:// URL (the password given, else from libpq's PGPASSWORD or
// PGPASSFILE) or a SQLite store file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pgstore/store_url.h"
#include "store/store.h"

namespace korvex::pgstore {

std::unique_ptr<store::ReadingQueries> OpenForReading(const std::string &name,
                                                      const std::optional<std::string> &password = std::nullopt);

// The PostgreSQL password on the first line of `file`; nothing for no file.
// Throws a StoreError naming the file, never its content.
std::optional<std::string> StorePassword(const std::string &file);

}  // namespace korvex::pgstore
