// The answers read from a store: /api/history, the records of
// `korvex history` as one JSON array, and /api/chart, the points a chart
// draws of a span. Each request reads through a read-only connection of its
// own, beside the process that writes the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex::web {

// A store file or a postgresql:// URL, with the password to connect to the
// latter (else libpq's PGPASSWORD or PGPASSFILE).
struct StoreSource {
    StoreSource(std::filesystem::path name, std::optional<std::string> password = std::nullopt)
        : name(std::move(name)), password(std::move(password)) {}
    std::filesystem::path name;
    std::optional<std::string> password;
};

// The query's parameters as they came; any may be missing.
struct HistoryParameters {
    std::vector<std::string> ports;  // port names or stable ids; none for all loggers
    std::optional<std::string> from, to, resolution;
};

// A parameter that is not understood, in a sentence that does not repeat it.
struct HistoryParameterError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// A port asked for that the store holds no readings of, in a sentence that
// names it (never the store's file).
struct UnknownPortError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// [record,...]: raw readings as `korvex read --format json` writes them,
// rollups as `korvex history --format json` does. Throws
// HistoryParameterError for a bad parameter, UnknownPortError for a port the
// store does not hold, std::runtime_error when the store cannot be read.
std::string StoreHistoryJson(const StoreSource &store, const HistoryParameters &parameters);

// The chart query's parameters as they came; from and to are required.
struct ChartParameters {
    std::vector<std::string> ports;  // port names or stable ids; none for all loggers
    std::optional<std::string> from, to, columns;
};

// The pixel columns a chart may ask for: enough for a phone, few enough
// that one answer stays small.
inline constexpr std::int64_t kFewestChartColumns = 10;
inline constexpr std::int64_t kMostChartColumns = 4000;
inline constexpr std::int64_t kDefaultChartColumns = 1000;

// At most one point per column and channel with the minimum, maximum and
// mean of what fell into it, at the store's resolution that fits the span:
//   {"resolution":"1m","from":ms,"to":ms,"loggers":[{"port":"...","port_id":"...",
//     "channels":[{"channel":"p","unit":"mbar","times":[ms,...],
//                  "min":[1001.2,null,...],"max":[...],"mean":[...]}]}]}
// null where a column held failed reads only. Throws as StoreHistoryJson.
std::string StoreChartJson(const StoreSource &store, const ChartParameters &parameters);

}  // namespace korvex::web
