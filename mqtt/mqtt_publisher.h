// Publishing readings to an MQTT broker (through libmosquitto) so that
// nothing is lost while the broker is away: readings wait in a bounded queue
// in memory and go out in order, QoS 1, once the connection is back.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// A name made safe as one topic level: every character but A-Z, a-z, 0-9,
// '.', '_' and '-' becomes '_' (so '+', '#', '/' and non-ASCII bytes never
// reach a topic). An empty name becomes "_".
std::string TopicSafeName(std::string_view name);

// The stable topic level of a serial port: the name of its link in
// `byIdDir` (/dev/serial/by-id) when the port has one, else the port name as
// given without a leading "/dev/" (or "/"); either made topic-safe. So
// /dev/ttyUSB0, ttyUSB0 and /dev/serial/by-id/usb-FTDI_...-port0 all give
// usb-FTDI_...-port0 while that adapter is plugged in, and /dev/pts/3 gives pts_3.
std::string PortTopicId(std::string_view portName,
                        const std::filesystem::path &byIdDir = "/dev/serial/by-id");

// "korvex-" and this machine's host name, topic-safe: the same after a restart.
std::string DefaultClientId();

// Where availability is announced: PREFIX/<client-id>/status.
std::string StatusTopic(const BrokerAddress &broker, std::string_view clientId);
inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";

// The password, never taken from the command line: the first line of
// `passwordFile` when given, else the environment variable
// KORVEX_MQTT_PASSWORD, else none. Throws std::runtime_error naming the file
// (never its content) when it cannot be read.
inline constexpr const char *kPasswordVariable = "KORVEX_MQTT_PASSWORD";
std::optional<std::string> BrokerPassword(const std::optional<std::filesystem::path> &passwordFile);

struct Message {
    std::string topic;
    std::string payload;
};

struct TlsFiles {
    std::filesystem::path caFile;    // empty: the system's certificate store
    std::filesystem::path certFile;  // client certificate, with keyFile
    std::filesystem::path keyFile;
};

struct PublisherSettings {
    BrokerAddress broker;
    std::optional<std::string> password;
    TlsFiles tls;
    std::string clientId;
    bool retainReadings = false;
    std::size_t queueCapacity = 1440;  // readings kept while the broker is away
    // Sent retained after every connect, after the status (e.g. Home
    // Assistant discovery configs).
    std::vector<Message> announcements;
};

// How the first connection attempt ended.
struct FirstConnection {
    enum class Outcome { Connected, Unreachable, Refused } outcome;
    std::string reason;  // for Unreachable and Refused: one sentence
};

// Events for the user (lost, back, refused, readings dropped), one sentence
// each without a trailing newline. Never contains the password.
using ReportFunction = std::function<void(const std::string &)>;

// Connects in a thread of its own, announces `online` (retained) on
// PREFIX/<client-id>/status with a last will of `offline`, and delivers
// queued readings with QoS 1 in the order they were queued. A lost
// connection is retried with a growing delay (1 s doubling up to 30 s);
// readings handed out but not acknowledged go again after a reconnect, so
// a subscriber may see a reading twice but never misses one that was kept.
// When the queue is full the oldest reading goes; the count is reported and
// published as "dropped N" on the status topic once connected.
class Publisher {
public:
    Publisher(PublisherSettings settings, ReportFunction report);
    ~Publisher();
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Waits until the first connection attempt is answered, at most `timeout`.
    FirstConnection AwaitFirstConnection(std::chrono::milliseconds timeout);

    // Queues one reading for PREFIX/<portId>.
    void Publish(std::string_view portId, std::string payload);

    // Gives the queue at most `drainTime` to empty, says `offline` when
    // connected, disconnects; returns the number of readings left unsent.
    // Later calls return the same number.
    std::size_t Stop(std::chrono::milliseconds drainTime);

    std::string ReadingTopic(std::string_view portId) const;

private:
    class Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace korvex::mqtt
