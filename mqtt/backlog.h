// The outbox's messages that the live queue does not hold: those kept by
// earlier runs and those the queue dropped for want of room. They go out
// beside the live readings, oldest first, at a bounded rate, so that a
// long backlog neither floods the broker nor holds up the live readings;
// whatever a lost connection swallowed goes again. A plain class for the
// publisher's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "mqtt/outbox.h"

namespace korvex::mqtt {

class Backlog {
public:
    using Clock = std::chrono::steady_clock;

    Backlog(Outbox &outbox, double messagesPerSecond, std::size_t inFlightLimit);

    // The next messages to send: kept below `floor` (the oldest kept message
    // of the live queue, or the next id to come when it holds none), at most
    // the in-flight limit unacknowledged, within the rate.
    std::vector<KeptMessage> HandOut(std::int64_t floor, Clock::time_point now);
    // The broker's id for a message handed out.
    void HandedOutAs(std::int64_t id, int messageId);
    // The outbox id of the acknowledged message, 0 when it is none of ours.
    std::int64_t Acknowledged(int messageId);
    // The connection is gone: every unacknowledged message goes again, in order.
    void ConnectionLost();

private:
    void Refill(Clock::time_point now);

    Outbox &outbox_;
    const double rate_;
    const double burst_;  // what may go at once after a pause
    const std::size_t inFlightLimit_;
    std::map<int, std::int64_t> inFlight_;  // the broker's message id: the outbox id
    std::int64_t handedOutUpTo_ = 0;        // the last id handed out on this connection
    std::int64_t noneBelow_ = 0;            // none unsent after handedOutUpTo_ and below this
    double allowance_ = 0;
    std::optional<Clock::time_point> refilled_;
};

}  // namespace korvex::mqtt
