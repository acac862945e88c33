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

// A sample's step in the channel's unit, with the calibration of its reads.
long double Value(const Sample &sample, long double step) {
    const long double value = StepValue(sample.type, step);
    return sample.calibration ? sample.calibration->Apply(value) : value;
}

// What falls into one column of one channel, in the channel's unit: values,
// not steps, as the samples of one column may have been calibrated apart.
struct Column {
    std::int64_t start = 0;
    std::optional<long double> min, max;
    long double sum = 0;
    std::int64_t count = 0;
    bool any = false;

    void Add(const Sample &sample) {
        any = true;
        if (!sample.min || !sample.max || sample.reads == 0) return;
        // Values are linear in steps: the sum of n values is n times the value of the mean step.
        const long double low = Value(sample, *sample.min), high = Value(sample, *sample.max);
        min = std::min({min.value_or(low), low, high});
        max = std::max({max.value_or(high), low, high});
        sum += Value(sample, static_cast<long double>(sample.sum) / static_cast<long double>(sample.reads)) *
               static_cast<long double>(sample.reads);
        count += sample.reads;
    }
};

class Builder {
public:
    explicit Builder(const ChartRequest &request) : from_(reader::EpochMilliseconds(request.from)), columns_(request.columns) {
        const std::int64_t span = std::max<std::int64_t>(reader::EpochMilliseconds(request.to) - from_, 1);
        width_ = std::max<std::int64_t>(span / std::max<std::int64_t>(request.columns, 1), 1);
    }

    void Add(const Sample &sample) {
        const auto logger = static_cast<std::size_t>(sample.logger);
        if (logger >= loggers_.size()) loggers_.resize(logger + 1);
        auto &channels = loggers_[logger];
        if (sample.channel >= channels.size()) channels.resize(sample.channel + 1);
        Series &series = channels[sample.channel];
        if (series.columns.empty()) series.columns.reserve(static_cast<std::size_t>(columns_) + 1);
        series.type = sample.type;
        const std::int64_t time = reader::EpochMilliseconds(sample.time);
        const std::int64_t column = (time - from_) / width_;
        if (series.columns.empty() || series.current != column) {
            series.columns.emplace_back().start = time;
            series.current = column;
        }
        series.columns.back().Add(sample);
    }

    std::vector<ChartLogger> Finish(const std::map<std::int64_t, LoggerName> &names) const {
        std::vector<ChartLogger> loggers;
        for (const auto &[id, name] : names) {
            const auto index = static_cast<std::size_t>(id);
            if (index >= loggers_.size() || loggers_[index].empty()) continue;
            ChartLogger chart{name.port, name.portId, {}};
            for (const Series &series : loggers_[index]) chart.channels.push_back(Points(series));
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

    static ChartChannel Points(const Series &series) {
        ChartChannel channel{series.type, {}};
        channel.points.reserve(series.columns.size());
        for (const Column &column : series.columns) {
            ChartPoint point{ReadingTime(std::chrono::milliseconds(column.start)), {}, {}, {}};
            if (column.min) {
                point.min = static_cast<double>(*column.min);
                point.max = static_cast<double>(*column.max);
                point.mean = static_cast<double>(column.sum / static_cast<long double>(column.count));
            }
            channel.points.push_back(point);
        }
        return channel;
    }

    std::int64_t from_;
    std::int64_t columns_;
    std::int64_t width_ = 1;
    std::vector<std::vector<Series>> loggers_;  // by logger key, then channel
};

}  // namespace

ChartPoints FindChartPoints(ReadingQueries &store, const ChartRequest &request) {
    Query query;
    query.ports = request.ports;
    query.from = request.from;
    query.to = request.to;
    query.minimumPoints = std::max<std::int64_t>(request.columns / kColumnsPerPoint, 1);
    Builder builder(request);
    const Resolution resolution = store.ForEachSample(query, [&](const Sample &sample) { builder.Add(sample); });
    return ChartPoints{resolution, builder.Finish(store.Loggers())};
}

std::vector<std::vector<ChartPoint>> SplitAtGaps(const ChartChannel &channel) {
    std::vector<std::vector<ChartPoint>> runs;
    bool inGap = true;
    for (const ChartPoint &point : channel.points) {
        if (!point.mean) {
            inGap = true;
            continue;
        }
        if (inGap) runs.emplace_back();
        inGap = false;
        runs.back().push_back(point);
    }
    return runs;
}

}  // namespace korvex::store
