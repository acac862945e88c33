// The points a chart draws of a span: at most one per pixel column and
// channel, each with the minimum, the maximum and the mean of what falls in
// its column, so that a one-reading spike stays visible at any zoom. Read
// from the store at the resolution that fits the span.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace korvex::store {

struct ChartPoint {
    ReadingTime time;       // the start of the column's first reading or rollup
    // In the channel's units; nothing where the column held failed reads
    // only: a gap, not a line drawn across it.
    std::optional<double> min, max, mean;
};

struct ChartChannel {
    std::int32_t type = 0;
    std::vector<ChartPoint> points;
};

struct ChartLogger {
    std::string port;
    std::string portId;
    std::vector<ChartChannel> channels;
};

struct ChartRequest {
    std::vector<std::string> ports;  // empty for all
    ReadingTime from;
    ReadingTime to;
    std::int64_t columns = 2000;
};

struct ChartPoints {
    Resolution resolution = Resolution::Raw;
    std::vector<ChartLogger> loggers;  // in the order the store first met them
};

ChartPoints FindChartPoints(ReadingQueries &store, const ChartRequest &request);

// A channel's points split where a column held failed reads only, so that
// no line is drawn across a gap: runs of points that all have values.
std::vector<std::vector<ChartPoint>> SplitAtGaps(const ChartChannel &channel);

}  // namespace korvex::store
