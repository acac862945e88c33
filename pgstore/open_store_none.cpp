#include "pgstore/open_store.h"

#include "protocol/utf8_path.h"

namespace korvex::pgstore {

// Built without libpq (the Windows build): store files only.
std::unique_ptr<store::ReadingQueries> OpenForReading(const std::string &name, const std::optional<std::string> &) {
    // The URL is not repeated: it may carry more than a user wants shown.
    if (IsPostgresUrl(name)) throw store::StoreError("this korvex was built without PostgreSQL; it reads store files only");
    return std::make_unique<store::Store>(Utf8Path(name), store::Store::Mode::Read);
}

std::optional<std::string> StorePassword(const std::string &file) {
    if (file.empty()) return std::nullopt;
    throw store::StoreError("this korvex was built without PostgreSQL; it takes no store password");
}

}  // namespace korvex::pgstore
