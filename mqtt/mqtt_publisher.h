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
#include <string>
#include <string_view>
#include <vector>

#include "mqtt/addressing.h"
#include "mqtt/client_setup.h"
#include "mqtt/message.h"

namespace korvex::mqtt {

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
