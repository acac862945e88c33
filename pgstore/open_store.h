// A store named by the user for reading, whichever engine holds it: a
// postgresql:// URL (the password from libpq's PGPASSWORD or PGPASSFILE) or
// a SQLite store file.
#pragma once

#include <memory>
#include <string>

#include "pgstore/store_url.h"
#include "store/store.h"

namespace korvex::pgstore {

std::unique_ptr<store::ReadingQueries> OpenForReading(const std::string &name);

}  // namespace korvex::pgstore
