// Publishing readings to an MQTT broker (through libmosquitto) so that
// nothing is lost while the broker is away: readings wait in a bounded queue
// in memory and go out in order, QoS 1, once the connection is back. With an
// outbox, readings are also kept durably until the broker has them, and
// neither a restart nor an outage longer than the queue loses one.
#pragma once

#include <chrono>
#include <cstdint>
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
#include "mqtt/outbox.h"

namespace korvex::mqtt {

// Backlog readings sent per second at most, beside the live ones: a day of
// 8 loggers at 2 s goes out in half an hour.
inline constexpr std::size_t kDefaultBacklogRate = 200;

struct PublisherSettings {
    BrokerAddress broker;
    std::optional<std::string> password;
    TlsFiles tls;
    std::string clientId;
    bool retainReadings = false;
    std::size_t queueCapacity = 1440;  // readings kept while the broker is away
    // Where readings are kept until acknowledged (nothing: the queue alone).
    // Its messages that the queue does not hold go out beside the live
    // ones, oldest first, at most backlogRate a second.
    std::shared_ptr<Outbox> outbox;
    double backlogRate = kDefaultBacklogRate;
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
// When the queue is full the oldest reading goes; unless the outbox keeps
// it, the count is reported and published as "dropped N" on the status
// topic once connected.
class Publisher {
public:
    Publisher(PublisherSettings settings, ReportFunction report);
    ~Publisher();
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Waits until the first connection attempt is answered, at most `timeout`.
    FirstConnection AwaitFirstConnection(std::chrono::milliseconds timeout);

    // Queues one reading for ReadingTopic(portId).
    void Publish(std::string_view portId, std::string payload);
    // Queues one reading's message; `keptAs` is its id in the outbox (0:
    // not kept), which it leaves once acknowledged. Other messages (an
    // alarm's state) go in order with the readings, never kept.
    void Publish(Message message, std::int64_t keptAs = 0);

    // Replaces the announcements (the loggers changed) and sends the new
    // ones, retained, as soon as connected; after every later connect too.
    void Announce(std::vector<Message> announcements);

    // Gives the queue at most `drainTime` to empty (the outbox's backlog is
    // not waited for), says `offline` when connected, disconnects; returns
    // the number of readings of the queue left unsent. Later calls return the same number.
    std::size_t Stop(std::chrono::milliseconds drainTime);

    std::string ReadingTopic(std::string_view portId) const;

private:
    class Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace korvex::mqtt
