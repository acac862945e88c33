// The stores korvex collect writes: PostgreSQL, with a site per logger, or
// one SQLite file through the store's own writer, where a logger's site
// comes before its port ("hall-2:/dev/ttyUSB0") and its id ("hall-2/pts_3").
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "collect/collector.h"
#include "store/store.h"

namespace korvex::collect {

struct SinkSettings {
    std::string store;                    // postgresql://... or a file
    std::optional<std::string> password;  // PostgreSQL's, from a file
    store::Retention retention;
};

// Opens the store (creating or upgrading it); throws std::runtime_error with
// a sentence for the user when it cannot. A PostgreSQL sink that lost its
// connection connects again on the next write.
std::unique_ptr<ReadingSink> OpenSink(const SinkSettings &settings);

}  // namespace korvex::collect
