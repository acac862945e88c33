/*
 * Builds the JSON object for one rule's status. Fields that may not apply start as null and are
 * filled in afterwards, so the object has the same keys for every rule.
 */
#include "alarm/alarm_json.h"

#include "protocol/channel_types.h"

namespace korvex::alarm {

reader::Json StatusJson(const Status &status) {
    const Rule &rule = status.rule;
    const bool silent = rule.kind == Kind::Silent;
    reader::Json json{{"logger", status.key.portId}, {"port", rule.port},        {"name", rule.name},
                      {"location", rule.location},   {"rule", status.key.rule},  {"title", RuleTitle(rule)},
                      {"kind", KindWord(rule.kind)}, {"channel", nullptr},       {"state", StateWord(status.state)},
                      {"since", nullptr},            {"value", nullptr},         {"limit", nullptr},
                      {"hysteresis", rule.hysteresis}, {"for", rule.delaySeconds}};
    if (!silent) {
        json["channel"] = ChannelName(rule.channel);
        json["limit"] = rule.limit;
    }
    // The zero time means no reading yet; formatted, it would look like a real date in 1970.
    if (status.since != reader::ReadingTime{}) json["since"] = reader::MillisecondTimestamp(status.since);
    if (status.value) json["value"] = *status.value;
    return json;
}

}  // namespace korvex::alarm
