/*
 * Sorts one message into a reading, a fault or something to pass over. The topic is split first,
 * then come size, logger id, JSON syntax, record shape and finally the conversion to a reading;
 * the first check that fails names the fault. Later steps lean on earlier ones, so their order
 * matters. Site and logger id come from the topic, the rest of the reading from the payload.
 */
#include "collect/reading_message.h"

#include "protocol/channel_types.h"
#include "reader/port_id.h"
#include "reader/record_format.h"
#include "reader/recording.h"

namespace korvex::collect {

namespace {

using reader::Json;

// Indexed by the value of Fault, so the texts must stay in the order of its enumerators.
constexpr std::array<std::string_view, kFaultCount> kFaultNames{
    "too large", "not JSON", "not a korvex reading", "a field of the wrong type", "a time far in the future",
    "a logger id that is not topic-safe"};
constexpr std::string_view kStatusLevel = "status";
constexpr std::size_t kMostChannels = 3;

// The fields and types of a korvex record, checked before it is read.
std::optional<Rejected> CheckRecord(const Json &record) {
    if (!record.is_object() || !record.contains("timestamp") || !record.contains("channels"))
        return Rejected{Fault::NotAReading, "no timestamp or channels"};
    const Json &channels = record["channels"];
    // The defaults have the right type, so port, result and error may be absent, but a present one
    // of another type, such as a result of "0", is refused.
    const bool typesRight = record["timestamp"].is_string() && record.value("port", Json("")).is_string() &&
                            record.value("result", Json(0)).is_number_integer() &&
                            record.value("error", Json("")).is_string() && channels.is_array();
    if (!typesRight) return Rejected{Fault::WrongType, "timestamp, port, result, error or channels"};
    if (channels.empty() || channels.size() > kMostChannels)
        return Rejected{Fault::NotAReading, std::to_string(channels.size()) + " channels"};
    for (const Json &channel : channels) {
        // A missing raw counts as null. channel["raw"] is reached only when the key exists, which
        // indexing a const object requires.
        if (!channel.is_object() || !channel.value("channel", Json()).is_string() ||
            !(channel.value("raw", Json()).is_null() || channel["raw"].is_number_integer()))
            return Rejected{Fault::WrongType, "a channel's name or raw value"};
        // Needs the string check above, since get<std::string> throws on other types.
        if (ChannelTypeNamed(channel["channel"].get<std::string>()) < 0)
            return Rejected{Fault::NotAReading, "an unknown channel"};
    }
    return std::nullopt;
}

// Views into the message's topic, valid only as long as that string; the decoder copies them into
// the reading.
struct TopicParts {
    std::string_view site, loggerId;
};

std::optional<TopicParts> SplitTopic(std::string_view topic, std::string_view prefix) {
    if (!prefix.empty()) {
        // The slash test keeps the prefix "lab" from matching "laboratory/x"; the size test before
        // it keeps the index in range.
        if (!topic.starts_with(prefix) || topic.size() <= prefix.size() || topic[prefix.size()] != '/')
            return std::nullopt;
        topic.remove_prefix(prefix.size() + 1);
    }
    // Split at the last slash, so a site may have several levels: "hall/2/pts_3" gives "hall/2"
    // and "pts_3". An empty site, as in "/pts_3", is refused.
    const std::size_t lastLevel = topic.rfind('/');
    if (lastLevel == std::string_view::npos || lastLevel == 0) return std::nullopt;
    return TopicParts{topic.substr(0, lastLevel), topic.substr(lastLevel + 1)};
}

}  // namespace

std::string_view FaultName(Fault fault) { return kFaultNames[static_cast<std::size_t>(fault)]; }

Decoded DecodeReadingMessage(const mqtt::Message &message, std::string_view prefix, reader::ReadingTime now) {
    const std::optional<TopicParts> parts = SplitTopic(message.topic, prefix);
    // Comes before the size check, so a status message is never counted as too large.
    if (parts && parts->loggerId == kStatusLevel) return Ignored{};
    if (message.payload.size() > kLargestPayload)
        return Rejected{Fault::TooLarge, std::to_string(message.payload.size()) + " bytes"};
    if (!parts) return Rejected{Fault::NotAReading, "no site and logger in the topic"};
    if (parts->loggerId.size() > kLongestLoggerId || reader::SafeId(parts->loggerId) != parts->loggerId)
        return Rejected{Fault::BadLoggerId, "in the topic"};
    // With exceptions turned off, bad JSON comes back as a discarded value.
    const Json record = Json::parse(message.payload, nullptr, false);
    if (record.is_discarded()) return Rejected{Fault::NotJson, "cannot be parsed"};
    if (std::optional<Rejected> rejected = CheckRecord(record)) return *rejected;
    // Decoded as import decodes a recording's line, from the one parse above.
    try {
        reader::Reading reading = reader::ReadingOfJsonRecord(record);
        // A time exactly kFarestFuture ahead still passes.
        if (reading.time > now + kFarestFuture) return Rejected{Fault::FutureTime, reader::MillisecondTimestamp(reading.time)};
        reading.portId = std::string(parts->loggerId);
        return store::SiteReading{std::string(parts->site), std::move(reading)};
    } catch (const reader::JsonRecordError &error) {
        return Rejected{Fault::WrongType, error.what()};
    }
}

}  // namespace korvex::collect
