#include "pgstore/open_store.h"

#include "protocol/utf8_path.h"

#include "pgstore/pg_store.h"

namespace korvex::pgstore {

std::unique_ptr<store::ReadingQueries> OpenForReading(const std::string &name) {
    if (IsPostgresUrl(name)) return std::make_unique<PgStore>(name, std::nullopt, PgStore::Mode::Read);
    return std::make_unique<store::Store>(Utf8Path(name), store::Store::Mode::Read);
}

}  // namespace korvex::pgstore
