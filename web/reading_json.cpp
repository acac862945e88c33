/*
 * Builds the JSON for single readings, for the recent series and for the table of channel types.
 * RecentJson turns the row-wise reads of LiveState into columns: one times array and, for each
 * channel, a values array that runs parallel to it.
 */
#include "web/reading_json.h"

#include "protocol/channel_types.h"
#include "reader/record_format.h"

namespace korvex::web {

using reader::Json;
using reader::JsonText;

Json LoggerRecordJson(const Reading &reading) {
    Json record = reader::ReadingJson(reading);
    record["port_id"] = JsonText(reading.portId);
    record["state"] = ConditionName(ConditionOf(reading));
    // The key is left out, not written empty, when the reading has no site.
    if (!reading.site.empty()) record["site"] = JsonText(reading.site);
    return record;
}

std::string RecentJson(const std::vector<RecentSeries> &series) {
    Json all = Json::array();
    for (const RecentSeries &one : series) {
        Json channels = Json::array(), times = Json::array(), values = Json::array();
        // The empty columns are made first, so that values[k] exists when the reads are walked and
        // a logger without reads still has one column per channel.
        for (const std::int32_t type : one.channelTypes) {
            channels.push_back({{"channel", ChannelName(type)}, {"unit", ChannelUnit(type)}});
            values.push_back(Json::array());
        }
        for (const RecentRead &read : one.reads) {
            times.push_back(reader::EpochMilliseconds(read.time));
            // A read holds at most three raw values, hence the second bound. Indexing calibrations
            // by k relies on LiveState::Recent filling it in step with channelTypes.
            for (std::size_t k = 0; k < one.channelTypes.size() && k < read.raw.size(); ++k) {
                // A failed read's raw values are zeros, so without this test it would be drawn as
                // a measured zero.
                if (read.result != 0) values[k].push_back(nullptr);
                else
                    values[k].push_back(RoundedValue(
                        reader::CalibratedValue(one.channelTypes[k], read.raw[k], one.calibrations[k])));
            }
        }
        Json logger{{"port", JsonText(one.port)}, {"port_id", JsonText(one.portId)}};
        if (!one.name.empty()) logger["name"] = JsonText(one.name);
        logger["channels"] = std::move(channels);
        logger["times"] = std::move(times);
        logger["values"] = std::move(values);
        all.push_back(std::move(logger));
    }
    return reader::WriteJson(all);
}

std::string ChannelTypesJson() {
    Json types = Json::array();
    for (const ChannelType &type : kChannelTypes) {
        const Quantity &quantity = kQuantities[type.quantity];
        types.push_back({{"channel", type.name},
                         {"unit", quantity.unit},
                         {"decimals", type.decimals},
                         {"quantity", quantity.id},
                         {"title", quantity.title}});
    }
    return reader::WriteJson(types);
}

}  // namespace korvex::web
