// How a store is named: a postgresql:// URL or a SQLite store file.
#pragma once

#include <string_view>

namespace korvex::pgstore {

// True for a store named by a postgresql:// or postgres:// URL.
inline bool IsPostgresUrl(std::string_view store) {
    return store.starts_with("postgresql://") || store.starts_with("postgres://");
}

}  // namespace korvex::pgstore
