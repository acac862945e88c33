/*
 * Builds the topics and json by which Home Assistant learns of a logger's channels and alarm
 * rules; nothing is sent here, the messages go back to the caller. Sensors and alarms share the
 * helpers for ids, device and availability, and so end up on one device when called with the same
 * client and port ids. Discovery topics and unique ids use names reduced by DiscoveryId, while
 * state topics keep the port id as the caller gave it, since they must match where the readings
 * are published.
 */
#include "mqtt/discovery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

#include "protocol/channel_types.h"

namespace korvex::mqtt {
namespace {

// Key order as written, so that a config reads the same every time.
using Json = nlohmann::ordered_json;

constexpr std::string_view kManufacturer = "korvex";

// Discovery ids allow letters, digits, '_' and '-' only.
std::string DiscoveryId(std::string_view name) {
    // Names that differ only in '.' and '_' become the same id: \"a.b\" and \"a_b\" both give
    // \"a_b\".
    std::string id = TopicSafeName(name);
    std::replace(id.begin(), id.end(), '.', '_');
    return id;
}

// Home Assistant's sensor device class for a quantity, if it has one.
std::optional<std::string_view> DeviceClass(QuantityIndex quantity) {
    switch (quantity) {
        case kPressureQuantity: return "pressure";
        case kTemperatureQuantity: return "temperature";
        case kHumidityQuantity: return "humidity";
        case kAccelerationQuantity:
        case kAnalogInputQuantity:
        case kMarkerQuantity: break;
    }
    return std::nullopt;
}

// A numeric sensor takes the text null as unknown; a json null would reach
// it as None, which it cannot convert.
std::string ValueTemplate(std::size_t channel) {
    // `channel` is the position in the record's json, not the type code. For 2 the text tests
    // value_json.channels[2].value and yields it when it is a number.
    const std::string value = "value_json.channels[" + std::to_string(channel) + "].value";
    return "{{ " + value + " if " + value + " is number else 'null' }}";
}

// Holds the client id as well as the port id, so that equal port ids under two clients stay two
// devices.
std::string DeviceId(std::string_view clientId, std::string_view portId) {
    return "korvex_" + DiscoveryId(clientId) + '_' + DiscoveryId(portId);
}

// The logger as Home Assistant's device: what its sensors and alarms share.
// A site file's names are UTF-8, as TOML is.
Json Device(std::string_view clientId, std::string_view portId, std::string_view name) {
    // The name is for display only. Home Assistant groups by the identifiers, so renaming a logger
    // does not make a new device.
    const std::string deviceName = name.empty() ? "Logger " + std::string(portId) : std::string(name);
    return {{"identifiers", Json::array({DeviceId(clientId, portId)})}, {"name", deviceName},
            {"manufacturer", kManufacturer}};
}

void AddAvailability(Json &config, const BrokerAddress &broker, std::string_view clientId) {
    config["availability_topic"] = StatusTopic(broker, clientId);
    config["payload_available"] = kOnline;
    config["payload_not_available"] = kOffline;
}

}  // namespace

std::vector<Message> DiscoveryConfigs(const BrokerAddress &broker, std::string_view clientId, std::string_view portId,
                                      std::span<const std::int32_t> channels, std::string_view name) {
    const std::string node = DiscoveryId(clientId);
    const std::string deviceId = DeviceId(clientId, portId);
    std::vector<Message> configs;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // at() throws std::out_of_range for an unknown type code; a negative one becomes a huge
        // index in the cast and throws too.
        const ChannelType &channel = kChannelTypes.at(static_cast<std::size_t>(channels[i]));
        const std::string objectId = DiscoveryId(portId) + '_' + DiscoveryId(channel.name);
        const std::string topic = std::string(kDiscoveryPrefix) + "/sensor/" + node + '/' + objectId + "/config";
        // A skipped repeat does not shift the index: for channels 1, 1, 5 the second sensor still
        // reads channels[2]. Names that reduce to the same id count as repeats as well.
        if (std::ranges::any_of(configs, [&](const Message &config) { return config.topic == topic; })) continue;
        Json config{{"name", channel.name},
                    {"unique_id", deviceId + '_' + DiscoveryId(channel.name)},
                    {"state_topic", broker.topicPrefix + '/' + std::string(portId)},
                    {"value_template", ValueTemplate(i)}};
        const Quantity &quantity = kQuantities[channel.quantity];
        // A quantity without a unit or device class leaves the key out rather than sending it
        // empty.
        if (!quantity.unit.empty()) config["unit_of_measurement"] = quantity.unit;
        if (const auto deviceClass = DeviceClass(channel.quantity)) config["device_class"] = *deviceClass;
        // Lets Home Assistant keep long-term statistics of the readings.
        config["state_class"] = "measurement";
        AddAvailability(config, broker, clientId);
        config["device"] = Device(clientId, portId, name);
        // dump() throws on text that is not UTF-8, so the names passed in must be.
        configs.push_back({topic, config.dump()});
    }
    return configs;
}

std::string AlarmDiscoveryTopic(std::string_view clientId, std::string_view portId, std::string_view rule) {
    return std::string(kDiscoveryPrefix) + "/binary_sensor/" + DiscoveryId(clientId) + '/' + DiscoveryId(portId) +
           "_alarm_" + DiscoveryId(rule) + "/config";
}

// State and attributes both hang on AlarmTopic, so the config follows when that topic's form
// changes. The on and off payloads are the shared constants, which must equal what is published as
// the rule's state.
Message AlarmDiscoveryConfig(const BrokerAddress &broker, std::string_view clientId, std::string_view portId,
                             std::string_view rule, std::string_view title, std::string_view name) {
    const std::string stateTopic = AlarmTopic(broker, portId, rule);
    Json config{{"name", title},
                {"unique_id", DeviceId(clientId, portId) + "_alarm_" + DiscoveryId(rule)},
                {"state_topic", stateTopic},
                {"payload_on", kAlarmOn},
                {"payload_off", kAlarmOff},
                {"device_class", "problem"},
                {"json_attributes_topic", stateTopic + "/attributes"}};
    AddAvailability(config, broker, clientId);
    // Give the same name here as to DiscoveryConfigs: both describe one device, and differing
    // names would compete for it.
    config["device"] = Device(clientId, portId, name);
    return {AlarmDiscoveryTopic(clientId, portId, rule), config.dump(), true};
}

}  // namespace korvex::mqtt
