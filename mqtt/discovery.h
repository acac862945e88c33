// Home Assistant MQTT discovery: a retained config per channel of a logger
// makes it a sensor in Home Assistant.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mqtt/addressing.h"
#include "mqtt/message.h"

namespace korvex::mqtt {

inline constexpr std::string_view kDiscoveryPrefix = "homeassistant";

// The configs for the channels (type codes, in the order of the record's
// json) of the logger publishing to PREFIX/<portId>: each channel a sensor
// with its unit and, where Home Assistant has one, its device class, its
// value taken from channels[i].value, available while the status topic says
// online. A failed read leaves the sensor unknown. A channel asked for twice
// is one sensor. The device is called `name` (a logger's name from a site
// file), or "Logger <portId>" when it is empty; ids and topics keep the port id.
std::vector<Message> DiscoveryConfigs(const BrokerAddress &broker, std::string_view clientId, std::string_view portId,
                                      std::span<const std::int32_t> channels, std::string_view name = {});

// The config of an alarm rule (`rule`, as AlarmTopic names it; `title` for
// people, e.g. "T above -18") as a binary sensor of problem class on the same
// device as the logger's sensors: on while the alarm fires, its details as
// attributes.
// Where that config goes: homeassistant/binary_sensor/<client>/<portId>_alarm_<rule>/config.
std::string AlarmDiscoveryTopic(std::string_view clientId, std::string_view portId, std::string_view rule);

Message AlarmDiscoveryConfig(const BrokerAddress &broker, std::string_view clientId, std::string_view portId,
                             std::string_view rule, std::string_view title, std::string_view name = {});

}  // namespace korvex::mqtt
