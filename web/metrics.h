// The loggers' state in the Prometheus text format, version 0.0.4: one gauge
// family per quantity in its base unit, the loggers' up state, the time of
// their last answer and their failed reads. A logger that did not answer its
// latest read has no value samples, so that no old reading passes for a
// current one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/live_state.h"

namespace korvex::web {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The gauge family a channel type's values go to, and the factor from the
// channel's unit to the family's base unit.
struct QuantityMetric {
    std::string_view name;
    std::string_view help;
    long double factor;
};

// Null for a code outside the channel list.
const QuantityMetric *MetricOfChannel(std::int32_t type);

std::string MetricsText(const std::vector<LoggerView> &loggers);

}  // namespace korvex::web
