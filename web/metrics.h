// The loggers' state in the Prometheus text format, version 0.0.4: one gauge
// family per quantity in its base unit, the loggers' up state, the time of
// their last answer and their failed reads. A logger that did not answer its
// latest read has no value samples, so that no old reading passes for a
// current one. Alarms as one gauge per rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/channel_types.h"
#include "web/live_state.h"

namespace korvex::web {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The gauge family of a quantity's values: korvex_pressure_pascals.
std::string MetricName(const Quantity &quantity);

// With `alarms`, korvex_alarm_firing{logger,channel,rule} is 1 for each
// rule that fires, else 0 (channel empty for a silent rule).
std::string MetricsText(const std::vector<LoggerView> &loggers, const std::vector<alarm::Status> &alarms = {});

}  // namespace korvex::web
