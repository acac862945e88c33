#include "store/chart_points.h"

#include <algorithm>
#include <map>

#include "protocol/channel_types.h"

namespace korvex::store {

namespace {

// A rollup per column at most this much wider than a column would hide
// detail the next finer resolution has: `auto` asks for a quarter as many
// points as columns.
constexpr std::int64_t kColumnsPerPoint = 4;

double Scaled(std::int32_t type, double raw) {
    const ChannelType *channel = FindChannelType(type);
    if (!channel) return raw;
    return raw * static_cast<double>(channel->factor) + static_cast<double>(channel->offset);
}

double Value(std::int32_t type, std::int16_t raw) {
    const auto bits = static_cast<std::uint16_t>(raw);
    return static_cast<double>(
        ConvertValue(type, static_cast<std::uint8_t>(bits & 0xff), static_cast<std::uint8_t>(bits >> 8)).value);
}

// What falls into one column of one channel, in raw units.
struct Column {
    std::int64_t start = 0;
    std::optional<std::int16_t> min, max;
    std::int64_t sum = 0, count = 0;
    bool any = false;

    void Add(std::optional<std::int16_t> low, std::optional<std::int16_t> high, std::int64_t total,
             std::int64_t reads) {
        any = true;
        if (!low || !high) return;
        min = std::min(min.value_or(*low), *low);
        max = std::max(max.value_or(*high), *high);
        sum += total;
        count += reads;
    }
};

class Builder {
public:
    Builder(const ChartRequest &request) : request_(request) {
        const std::int64_t span = std::max<std::int64_t>(Ms(request.to) - Ms(request.from), 1);
        width_ = std::max<std::int64_t>(span / std::max<std::int64_t>(request.columns, 1), 1);
    }

    void Add(const std::string &port, const std::string &portId, std::int64_t time, std::size_t channel,
             std::int32_t type, std::optional<std::int16_t> min, std::optional<std::int16_t> max, std::int64_t sum,
             std::int64_t reads) {
        Series &series = SeriesOf(port, portId, channel, type);
        const std::int64_t column = (time - Ms(request_.from)) / width_;
        if (series.columns.empty() || series.current != column) {
            series.columns.emplace_back().start = time;
            series.current = column;
        }
        series.columns.back().Add(min, max, sum, reads);
    }

    std::vector<ChartLogger> Finish() {
        std::vector<ChartLogger> loggers;
        for (auto &[key, logger] : loggers_) {
            ChartLogger chart{logger.port, logger.portId, {}};
            for (const auto &[channel, series] : logger.channels) chart.channels.push_back(Points(series));
            loggers.push_back(std::move(chart));
        }
        return loggers;
    }

private:
    struct Series {
        std::int32_t type = 0;
        std::int64_t current = -1;
        std::vector<Column> columns;
    };
    struct Logger {
        std::string port, portId;
        std::map<std::size_t, Series> channels;
    };

    static std::int64_t Ms(ReadingTime time) { return time.time_since_epoch().count(); }

    Series &SeriesOf(const std::string &port, const std::string &portId, std::size_t channel, std::int32_t type) {
        Logger &logger = loggers_[port + '\n' + portId];
        if (logger.port.empty()) logger = Logger{port, portId, {}};
        Series &series = logger.channels[channel];
        series.type = type;
        return series;
    }

    static ChartChannel Points(const Series &series) {
        ChartChannel channel{series.type, {}};
        channel.points.reserve(series.columns.size());
        for (const Column &column : series.columns) {
            ChartPoint point{ReadingTime(std::chrono::milliseconds(column.start)), {}, {}, {}};
            if (column.min) {
                point.min = Value(series.type, *column.min);
                point.max = Value(series.type, *column.max);
                point.mean = Scaled(series.type, static_cast<double>(column.sum) / static_cast<double>(column.count));
            }
            channel.points.push_back(point);
        }
        return channel;
    }

    const ChartRequest &request_;
    std::int64_t width_ = 1;
    std::map<std::string, Logger> loggers_;
};

}  // namespace

ChartPoints FindChartPoints(Store &store, const ChartRequest &request) {
    Query query;
    query.ports = request.ports;
    query.from = request.from;
    query.to = request.to;
    query.minimumPoints = std::max<std::int64_t>(request.columns / kColumnsPerPoint, 1);
    const QueryResult found = store.Find(query);
    Builder builder(request);
    for (const Reading &reading : found.readings)
        for (std::size_t i = 0; i < reading.channels.size(); ++i) {
            const auto raw = reading.channels[i].raw;
            builder.Add(reading.port, reading.portId, reading.time.time_since_epoch().count(), i,
                        reading.channels[i].type, raw, raw, raw.value_or(0), raw ? 1 : 0);
        }
    for (const Rollup &rollup : found.rollups)
        for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
            const RollupChannel &channel = rollup.channels[i];
            builder.Add(rollup.port, rollup.portId, rollup.start.time_since_epoch().count(), i, channel.type,
                        channel.min, channel.max, channel.sum, rollup.reads);
        }
    return ChartPoints{found.resolution, builder.Finish()};
}

}  // namespace korvex::store
