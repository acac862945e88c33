// Broker URLs, topic names and the password: everything decided before a
// connection. Plain functions; a URL that cannot be used throws BadBrokerUrl.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvex::mqtt {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;

// mqtt://[user@]host[:port]/PREFIX or mqtts://... A host may be an IPv6
// address in brackets. The prefix may have several levels ("site/hall-2").
struct BrokerAddress {
    bool tls = false;
    std::string user;  // empty: no user name
    std::string host;
    int port = kMqttPort;
    std::string topicPrefix;  // without a trailing '/'
};

// Thrown for a broker URL that cannot be used; the message never repeats the URL.
struct BadBrokerUrl : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

BrokerAddress ParseBrokerUrl(std::string_view url);

// "mqtt://user@host:1883" for messages: the address without the prefix.
std::string BrokerName(const BrokerAddress &broker);

// A name made safe as one topic level, as port ids are (reader/port_id.h).
std::string TopicSafeName(std::string_view name);

// "korvex-" and this machine's host name, topic-safe: the same after a restart.
std::string DefaultClientId();

// Where availability is announced: PREFIX/<client-id>/status.
std::string StatusTopic(const BrokerAddress &broker, std::string_view clientId);
inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";

// An alarm rule's retained state, ON or OFF: PREFIX/<portId>/alarm/<rule>;
// its details as json at that topic's level "attributes" below it.
std::string AlarmTopic(const BrokerAddress &broker, std::string_view portId, std::string_view rule);
inline constexpr std::string_view kAlarmOn = "ON";
inline constexpr std::string_view kAlarmOff = "OFF";

// The password, never taken from the command line: the first line of
// `passwordFile` when given, else the environment variable
// KORVEX_MQTT_PASSWORD, else none. Throws std::runtime_error naming the file
// (never its content) when it cannot be read.
inline constexpr const char *kPasswordVariable = "KORVEX_MQTT_PASSWORD";
std::optional<std::string> BrokerPassword(const std::optional<std::filesystem::path> &passwordFile);

}  // namespace korvex::mqtt
