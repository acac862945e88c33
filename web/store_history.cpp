#include "web/store_history.h"

#include "reader/record_format.h"
#include "store/history_records.h"
#include "store/store.h"
#include "store/time_arguments.h"

namespace korvex::web {
namespace {

reader::ReadingTime Time(std::string_view name, const std::string &word) {
    try {
        return store::ParseTime(name, word);
    } catch (const std::invalid_argument &) {
        throw HistoryParameterError(std::string(name) + " takes " + std::string(store::kTimeForms));
    }
}

store::Resolution ResolutionNamed(const std::string &word) {
    const auto &names = store::ResolutionNames();
    if (const auto named = names.find(word); named != names.end()) return named->second;
    throw HistoryParameterError("resolution takes raw, 1m, 1h or auto");
}

store::Query QueryOf(const HistoryParameters &parameters) {
    store::Query query;
    query.ports = parameters.ports;
    if (parameters.from) query.from = Time("from", *parameters.from);
    if (parameters.to) query.to = Time("to", *parameters.to);
    if (parameters.resolution) query.resolution = ResolutionNamed(*parameters.resolution);
    return query;
}

// A record without its line end, after a comma but for the first.
void Add(std::string &array, std::string record) {
    if (!record.empty() && record.back() == '\n') record.pop_back();
    if (array.size() > 1) array += ',';
    array += record;
}

}  // namespace

std::string StoreHistoryJson(const std::filesystem::path &file, const HistoryParameters &parameters) {
    const store::Query query = QueryOf(parameters);
    store::Store store(file, store::Store::Mode::Read);
    const store::QueryResult found = store.Find(query);
    std::string array = "[";
    for (const reader::Reading &reading : found.readings)
        Add(array, reader::FormatReading(reader::OutputFormat::Json, reading));
    for (const store::Rollup &rollup : found.rollups) Add(array, store::FormatRollup(reader::OutputFormat::Json, rollup));
    return array + "]";
}

}  // namespace korvex::web
