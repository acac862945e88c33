/*
 * Answers history and chart queries from a store as JSON. Both paths first turn the text
 * parameters into a typed request, so a bad parameter is refused before a store is opened. They
 * then open the store for this one request, search it through OfKnownPorts and convert what was
 * found. Parameter errors leave as HistoryParameterError and unknown loggers as UnknownPortError;
 * other exceptions from the store pass through unchanged.
 */
#include "web/store_history.h"

#include <charconv>

#include "pgstore/open_store.h"
#include "protocol/channel_types.h"
#include "reader/record_format.h"
#include "store/chart_points.h"
#include "store/history_records.h"
#include "store/store.h"
#include "store/time_arguments.h"
#include "web/live_state.h"

namespace korvex::web {
namespace {

using reader::Json;

reader::ReadingTime Time(std::string_view name, const std::string &word) {
    try {
        return store::ParseTime(name, word);
    } catch (const std::invalid_argument &) {
        // The parser's own message is dropped for one that names the parameter and the accepted
        // forms, so the caller's text is not echoed.
        throw HistoryParameterError(std::string(name) + " takes " + std::string(store::kTimeForms));
    }
}

store::Resolution ResolutionNamed(const std::string &word) {
    // The accepted names come from the store's table, but the message below lists them by hand, so
    // a change to the table needs one there too.
    const auto &names = store::ResolutionNames();
    if (const auto named = names.find(word); named != names.end()) return named->second;
    throw HistoryParameterError("resolution takes raw, 1m, 1h or auto");
}

store::Query QueryOf(const HistoryParameters &parameters) {
    store::Query query;
    query.ports = parameters.ports;
    // A parameter that was not given leaves the default of store::Query in place.
    if (parameters.from) query.from = Time("from", *parameters.from);
    if (parameters.to) query.to = Time("to", *parameters.to);
    if (parameters.resolution) query.resolution = ResolutionNamed(*parameters.resolution);
    return query;
}

std::int64_t ColumnsOf(const std::optional<std::string> &word) {
    if (!word) return kDefaultChartColumns;
    std::int64_t columns = 0;
    const char *end = word->data() + word->size();
    const auto [stop, error] = std::from_chars(word->data(), end, columns);
    // Both limits are allowed values. "500px" is refused because parsing stops at the p, an empty
    // word because it holds no digits, and a number too large for 64 bits through the error code.
    if (error != std::errc{} || stop != end || columns < kFewestChartColumns || columns > kMostChartColumns)
        throw HistoryParameterError("columns takes a whole number from " + std::to_string(kFewestChartColumns) +
                                    " to " + std::to_string(kMostChartColumns));
    return columns;
}

store::ChartRequest ChartRequestOf(const ChartParameters &parameters) {
    if (!parameters.from || !parameters.to) throw HistoryParameterError("from and to are both needed");
    store::ChartRequest request;
    request.ports = parameters.ports;
    request.from = Time("from", *parameters.from);
    request.to = Time("to", *parameters.to);
    // Equal times are refused as well, since an empty span cannot be divided into columns.
    if (request.to <= request.from) throw HistoryParameterError("to must be later than from");
    request.columns = ColumnsOf(parameters.columns);
    return request;
}

// Values as the logger's display shows them; a mean with one digit more.
Json Rounded(const std::optional<double> &value, std::int32_t type, int extraDecimals = 0) {
    if (!value) return nullptr;
    // The number of decimals follows the channel type: where the display shows one decimal,
    // minimum and maximum get one and the mean, with extraDecimals at 1, gets two.
    return RoundedValue({0, static_cast<long double>(*value), ChannelDecimals(type) + extraDecimals, {}});
}

Json ChartChannelJson(const store::ChartChannel &channel) {
    // The four arrays run parallel: each point adds one entry to every array, a null where it has
    // no value, so index i means the same point in all of them.
    Json times = Json::array(), min = Json::array(), max = Json::array(), mean = Json::array();
    for (const store::ChartPoint &point : channel.points) {
        times.push_back(reader::EpochMilliseconds(point.time));
        min.push_back(Rounded(point.min, channel.type));
        max.push_back(Rounded(point.max, channel.type));
        mean.push_back(Rounded(point.mean, channel.type, 1));
    }
    return {{"channel", ChannelName(channel.type)}, {"unit", ChannelUnit(channel.type)},
            {"times", std::move(times)}, {"min", std::move(min)}, {"max", std::move(max)}, {"mean", std::move(mean)}};
}

// What `find` finds in the store; a port it does not hold is the caller's error.
template <typename Find>
auto OfKnownPorts(Find find) {
    try {
        // The search is passed in as a callable so that it runs inside this try block. Only
        // UnknownLogger is translated here.
        return find();
    } catch (const store::UnknownLogger &unknown) {
        throw UnknownPortError("the store holds no readings of " + unknown.Port());
    }
}

}  // namespace

std::string StoreHistoryJson(const StoreSource &source, const HistoryParameters &parameters) {
    const store::Query query = QueryOf(parameters);
    const auto store = pgstore::OpenForReading(source.name.string(), source.password);
    const store::QueryResult found = OfKnownPorts([&] { return store->Find(query); });
    Json records = Json::array();
    // Readings and rollups share one array, with the readings first.
    for (const reader::Reading &reading : found.readings) records.push_back(reader::ReadingJson(reading));
    for (const store::Rollup &rollup : found.rollups) records.push_back(store::RollupJson(rollup));
    return reader::WriteJson(records);
}

std::string StoreChartJson(const StoreSource &source, const ChartParameters &parameters) {
    const store::ChartRequest request = ChartRequestOf(parameters);
    const auto store = pgstore::OpenForReading(source.name.string(), source.password);
    const store::ChartPoints points = OfKnownPorts([&] { return store::FindChartPoints(*store, request); });
    Json loggers = Json::array();
    for (const store::ChartLogger &logger : points.loggers) {
        Json channels = Json::array();
        for (const store::ChartChannel &channel : logger.channels) channels.push_back(ChartChannelJson(channel));
        loggers.push_back({{"port", reader::ValidUtf8(logger.port)}, {"port_id", reader::ValidUtf8(logger.portId)},
                           {"channels", std::move(channels)}});
    }
    // The resolution is the one the points were found at. The span is the requested one, not that
    // of the first and last point, so a chart can draw its whole axis even where data is missing
    // at the ends.
    const Json answer{{"resolution", store::ResolutionName(points.resolution)},
                      {"from", reader::EpochMilliseconds(request.from)},
                      {"to", reader::EpochMilliseconds(request.to)},
                      {"loggers", std::move(loggers)}};
    return reader::WriteJson(answer);
}

}  // namespace korvex::web
