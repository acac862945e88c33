#include "web/reading_json.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "protocol/channel_types.h"
#include "reader/reader_platform.h"
#include "reader/record_format.h"

namespace korvex::web {
namespace {

using Json = nlohmann::ordered_json;

std::string_view ChannelName(std::int32_t type) {
    const ChannelType *channel = FindChannelType(type);
    return channel != nullptr ? channel->name : std::string_view{};
}

// Local time with milliseconds and the offset: 2026-12-16T10:00:00.123+01:00.
std::string Timestamp(ReadingTime time) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    std::string text = reader::LocalTimestamp(seconds);
    char milliseconds[8];
    std::snprintf(milliseconds, sizeof milliseconds, ".%03d", static_cast<int>((time - seconds).count()));
    constexpr std::size_t kSecondsEnd = sizeof "2026-12-16T10:00:00" - 1;
    return text.insert(kSecondsEnd, milliseconds);
}

Json ChannelJson(const reader::ChannelReading &channel, bool succeeded) {
    const ChannelValue value = ValueOf(channel);
    Json json{{"channel", reader::ValidUtf8(ChannelName(channel.type))}, {"value", nullptr},
              {"unit", value.unit}, {"raw", nullptr}};
    if (succeeded && channel.raw) {
        json["value"] = DisplayedValue(value);
        json["raw"] = *channel.raw;
    }
    return json;
}

}  // namespace

std::string LoggerRecordJson(const Reading &reading) {
    Json json{{"timestamp", Timestamp(reading.time)}, {"port", reader::ValidUtf8(reading.port)},
              {"result", reading.result}};
    if (!reading.Succeeded()) json["error"] = reader::ValidUtf8(reading.error);
    Json &channels = json["channels"] = Json::array();
    for (const reader::ChannelReading &channel : reading.channels)
        channels.push_back(ChannelJson(channel, reading.Succeeded()));
    json["port_id"] = reader::ValidUtf8(reading.portId);
    json["state"] = ConditionName(ConditionOf(reading));
    return json.dump();
}

std::string RecentJson(const std::vector<RecentSeries> &series) {
    Json all = Json::array();
    for (const RecentSeries &one : series) {
        Json channels = Json::array(), times = Json::array(), values = Json::array();
        for (const std::int32_t type : one.channelTypes) {
            channels.push_back({{"channel", ChannelName(type)}, {"unit", ConvertValue(type, 0, 0).unit}});
            values.push_back(Json::array());
        }
        for (const RecentRead &read : one.reads) {
            times.push_back(read.time.time_since_epoch().count());
            for (std::size_t k = 0; k < one.channelTypes.size() && k < read.raw.size(); ++k) {
                if (read.result != 0) values[k].push_back(nullptr);
                else values[k].push_back(DisplayedValue(ValueOf({one.channelTypes[k], read.raw[k]})));
            }
        }
        all.push_back({{"port", reader::ValidUtf8(one.port)}, {"port_id", reader::ValidUtf8(one.portId)},
                       {"channels", std::move(channels)}, {"times", std::move(times)}, {"values", std::move(values)}});
    }
    return all.dump();
}

std::string ChannelTypesJson() {
    Json types = Json::array();
    for (const ChannelType &type : kChannelTypes)
        types.push_back({{"channel", type.name}, {"unit", type.unit}, {"decimals", type.decimals}});
    return types.dump();
}

}  // namespace korvex::web
