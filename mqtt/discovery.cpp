// Home Assistant MQTT discovery: a retained config per sensor makes each
// channel of a logger appear with its unit, without set-up on that side.
#include <algorithm>
#include <cstdio>

#include "mqtt_publisher.h"

namespace korvex::mqtt {
namespace {

constexpr std::string_view kDiscoveryPrefix = "homeassistant";

std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

// Discovery ids allow letters, digits, '_' and '-' only.
std::string DiscoveryId(std::string_view name) {
    std::string id = TopicSafeName(name);
    std::replace(id.begin(), id.end(), '.', '_');
    return id;
}

}  // namespace

std::vector<Message> DiscoveryConfigs(const BrokerAddress &broker, std::string_view clientId,
                                      std::string_view portId, const std::vector<SensorChannel> &channels) {
    const std::string node = DiscoveryId(clientId);
    const std::string device = DiscoveryId(portId);
    const std::string deviceId = "korvex_" + node + '_' + device;
    std::vector<Message> configs;
    std::vector<std::string> objectIds;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::string objectId = device + '_' + DiscoveryId(channels[i].name);
        // A channel asked for twice is one sensor.
        if (std::find(objectIds.begin(), objectIds.end(), objectId) != objectIds.end()) continue;
        objectIds.push_back(objectId);
        std::string config = "{\"name\":" + JsonString(channels[i].name) +
                             ",\"unique_id\":" + JsonString(deviceId + '_' + DiscoveryId(channels[i].name)) +
                             ",\"state_topic\":" + JsonString(broker.topicPrefix + '/' + std::string(portId)) +
                             ",\"value_template\":" +
                             JsonString("{{ value_json.channels[" + std::to_string(i) + "].value }}");
        if (!channels[i].unit.empty()) config += ",\"unit_of_measurement\":" + JsonString(channels[i].unit);
        config += ",\"state_class\":\"measurement\",\"availability_topic\":" +
                  JsonString(StatusTopic(broker, clientId)) + ",\"payload_available\":" + JsonString(kOnline) +
                  ",\"payload_not_available\":" + JsonString(kOffline) + ",\"device\":{\"identifiers\":[" +
                  JsonString(deviceId) + "],\"name\":" + JsonString("Logger " + std::string(portId)) +
                  ",\"manufacturer\":\"korvex\"}}";
        configs.push_back({std::string(kDiscoveryPrefix) + "/sensor/" + node + '/' + objectId + "/config", config});
    }
    return configs;
}

}  // namespace korvex::mqtt
