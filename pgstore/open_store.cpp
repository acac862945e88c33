/*
 * Chooses the engine from the name alone: what IsPostgresUrl accepts is opened as a PgStore with
 * the password, anything else as a store file, for which the password is ignored.
 */
#include "pgstore/open_store.h"

#include "protocol/utf8_path.h"

#include "pgstore/pg_store.h"

namespace korvex::pgstore {

std::unique_ptr<store::ReadingQueries> OpenForReading(const std::string &name,
                                                      const std::optional<std::string> &password) {
    if (IsPostgresUrl(name)) return std::make_unique<PgStore>(name, password, PgStore::Mode::Read);
    return std::make_unique<store::Store>(Utf8Path(name), store::Store::Mode::Read);
}

std::optional<std::string> StorePassword(const std::string &file) {
    if (file.empty()) return std::nullopt;
    return PasswordFromFile(file);
}

}  // namespace korvex::pgstore
