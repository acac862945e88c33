#include "web/reading_json.h"

#include <nlohmann/json.hpp>

#include "protocol/channel_types.h"
#include "reader/record_format.h"

namespace korvex::web {
namespace {

using Json = nlohmann::ordered_json;

std::string_view ChannelName(std::int32_t type) {
    const ChannelType *channel = FindChannelType(type);
    return channel != nullptr ? channel->name : std::string_view{};
}

}  // namespace

std::string LoggerRecordJson(const Reading &reading) {
    std::string record = reader::FormatReading(reader::OutputFormat::Json, reading);
    // The record is one object on a line: its fields, then ours.
    record.resize(record.rfind('}'));
    return record + ",\"port_id\":" + reader::JsonString(reading.portId) + ",\"state\":\"" +
           std::string(ConditionName(ConditionOf(reading))) + "\"}";
}

std::string RecentJson(const std::vector<RecentSeries> &series) {
    Json all = Json::array();
    for (const RecentSeries &one : series) {
        Json channels = Json::array(), times = Json::array(), values = Json::array();
        for (const std::int32_t type : one.channelTypes) {
            channels.push_back({{"channel", ChannelName(type)}, {"unit", ConvertReading(type, 0).unit}});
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
