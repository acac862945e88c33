// korvex's reading messages as a collector takes them: the topic names the
// site and the logger, the payload is the json record of `korvex read`.
// Values are decoded again from the raw readings and channel names; nothing
// else of the payload is taken on trust.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "mqtt/message.h"
#include "store/site_reading.h"

namespace korvex::collect {

enum class Fault { TooLarge, NotJson, NotAReading, WrongType, FutureTime, BadLoggerId };
inline constexpr std::size_t kFaultCount = 6;
std::string_view FaultName(Fault fault);

// The largest payload taken: a record of three channels is a few hundred bytes.
inline constexpr std::size_t kLargestPayload = 4096;
// A reading this far ahead of the collector's clock is refused.
inline constexpr std::chrono::hours kFarestFuture{1};
// Logger ids are topic-safe names (reader/port_id.h) of at most this length.
inline constexpr std::size_t kLongestLoggerId = 200;

struct Rejected {
    Fault fault;
    std::string reason;  // one phrase for the log, without the payload
};

// What is not a reading at all and is passed over without a count: the
// status topics of the publishers (PREFIX/<client-id>/status).
struct Ignored {};

using Decoded = std::variant<store::SiteReading, Rejected, Ignored>;

// `prefix` is the topic prefix subscribed under (empty for none): the site
// is what lies between it and the last level, the logger's id.
Decoded DecodeReadingMessage(const mqtt::Message &message, std::string_view prefix,
                             reader::ReadingTime now);

}  // namespace korvex::collect
