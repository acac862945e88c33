// Taking messages from a broker in batches that the caller commits before
// the broker hears that they arrived: QoS 1, a persistent session (a fixed
// client id, clean start off, a session that never expires), MQTT 5.
//
// When libmosquitto acknowledges (Debian's 2.0.11, lib/handle_publish.c):
// for an incoming QoS 1 PUBLISH it queues the PUBACK before it calls
// on_message, whatever the loop. Unthreaded (mosquitto_loop, loop_forever)
// packet__queue writes the PUBACK to the socket at once, before the program
// has the message. With mosquitto_threaded_set(true) and no library thread,
// packet__queue only queues it, and only mosquitto_loop_write (or
// mosquitto_loop) sends it. So this client runs its own loop:
// mosquitto_loop_read takes what has arrived into a batch, the batch is
// committed, and only then does mosquitto_loop_write send the queued
// PUBACKs (and a PINGREQ queued by mosquitto_loop_misc). When a commit
// fails the client is destroyed with its queue unsent: the broker delivers
// the batch again to the next connection of the same session.
//
// So that the store and the reading never wait for each other, the next
// batch is read and prepared (decoded) while the one before commits on a
// thread of its own. Its PUBACKs join the same queue, which
// mosquitto_loop_write sends whole: the queue is therefore sent only when
// every batch read so far has committed, that is when nothing more has
// arrived or the broker's in-flight window is full. The window, MQTT 5's
// Receive Maximum sent at connect, holds several batches so that the broker
// keeps sending while their acknowledgements wait.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "mqtt/addressing.h"
#include "mqtt/client_setup.h"
#include "mqtt/message.h"

namespace korvex::mqtt {

struct SubscriberSettings {
    BrokerAddress broker;
    std::optional<std::string> password;
    TlsFiles tls;
    std::string clientId;
    std::vector<std::string> topicFilters;
    int batch = 1000;  // the most messages in one commit
};

// The broker's in-flight window for a batch size: this many batches, as far
// as MQTT's Receive Maximum (16 bits) allows.
inline constexpr int kBatchesInWindow = 4;
int ReceiveMaximum(int batch);

// Commits a prepared batch; throws to leave it, and every batch read after
// it, unacknowledged. Commits run one at a time, in the order read.
using Commit = std::function<void()>;
// Prepares a batch on the reading thread and returns what commits it.
using PrepareFunction = std::function<Commit(std::vector<Message> &&)>;
// Events for the user, one sentence each, never the password.
using SubscriberReport = std::function<void(const std::string &)>;

// Thrown when the broker refuses the first connection: credentials or
// certificates that waiting will not mend.
struct BrokerRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Connects, subscribes and hands batches to `prepare` until `stopRequested`
// returns true (asked a few times a second). A lost connection, or a
// failed commit, is retried with a growing delay (1 s doubling up to 30 s).
void RunBatchSubscriber(const SubscriberSettings &settings, const PrepareFunction &prepare,
                        const std::function<bool()> &stopRequested, const SubscriberReport &report);

}  // namespace korvex::mqtt
