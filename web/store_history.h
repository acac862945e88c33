// /api/history from a store file: the records of `korvex history` as one
// JSON array, read through a read-only connection of its own per request,
// beside the process that writes the store.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::web {

// The query's parameters as they came; any may be missing.
struct HistoryParameters {
    std::vector<std::string> ports;  // port names or stable ids; none for all loggers
    std::optional<std::string> from, to, resolution;
};

// A parameter that is not understood, in a sentence that does not repeat it.
struct HistoryParameterError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// [record,...]: raw readings as `korvex read --format json` writes them,
// rollups as `korvex history --format json` does. Throws
// HistoryParameterError for a bad parameter, std::runtime_error when the
// store cannot be read.
std::string StoreHistoryJson(const std::filesystem::path &store, const HistoryParameters &parameters);

}  // namespace korvex::web
