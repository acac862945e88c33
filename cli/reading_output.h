// The three ways a reading is printed: text for people, csv and json for programs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "channels.h"
#include "logger_requests.h"

namespace korvex::cli {

enum class OutputFormat { Text, Csv, Json };

struct ChannelReading {
    std::int32_t type;
    std::uint8_t low, high;
};

struct LoggerReading {
    std::string_view timestamp;  // ISO 8601; text leaves it out when empty
    std::string_view port;
    std::array<ChannelReading, std::tuple_size_v<ChannelTypes>> channels;
};

// The three channels of a value reply (r1/r2, r3/r4, r5/r6).
LoggerReading ReadingFromReply(std::string_view timestamp, std::string_view port,
                               const ChannelTypes &channels, const demo::ReplyBytes &reply);

// The line csv output starts with, or nothing for the other formats.
std::string OutputHeader(OutputFormat format);

// The lines for one reading, each ending in a newline. Text uses
// `decimalSeparator`; csv and json always use a point.
std::string FormatReading(OutputFormat format, const LoggerReading &reading,
                          std::string_view decimalSeparator);

}  // namespace korvex::cli
