// The demo's Read for two loggers, apart from any window: the preparatory
// request to each, one wait, then the value request to each logger that
// answered with 0, and the texts its boxes show.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/requests.h"

namespace korvex::demo {

// One exchange with a logger: sends the request, fills the reply, returns the result code.
using LoggerExchange = std::function<std::int32_t(const RequestFields &, ReplyBytes &)>;

struct LoggerToRead {
    bool isOpen;  // a logger that is not open is skipped entirely
    ValueChannels channelTypes;
    LoggerExchange exchange;
};

// What one logger's boxes show after a read: its three values (all empty when
// the result is not 0) and its result in decimal.
struct LoggerView {
    std::array<std::string, 3> values;
    std::string result;
};

// The views of loggers 1 and 2; none for a logger that was skipped, whose
// boxes keep what they showed.
using ReadOutcome = std::array<std::optional<LoggerView>, 2>;

// Blocks for the preparation time between the two requests.
ReadOutcome ReadLoggers(const std::array<LoggerToRead, 2> &loggers, std::string_view decimalSeparator);

// The view of a logger whose last request gave `result`, with `reply` holding
// the value reply when it is 0.
LoggerView ViewOf(std::int32_t result, const ValueChannels &channelTypes, const ReplyBytes &reply,
                  std::string_view decimalSeparator);

}  // namespace korvex::demo
