// The messages waiting for the broker: bounded, the oldest dropped when full,
// handed out in the order queued, and each kept until the broker acknowledges
// it, so that whatever a lost connection swallowed goes out again. A plain
// class: the session around it (publisher.cpp) locks it and talks to the
// broker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "mqtt/message.h"

namespace korvex::mqtt {

class PublishQueue {
public:
    // A message handed out for sending; the ticket names it for HandedOutAs.
    struct Pending {
        std::uint64_t ticket;
        Message message;
    };

    explicit PublishQueue(std::size_t capacity) : capacity_(capacity) {}

    std::size_t Capacity() const { return capacity_; }
    std::size_t Size() const { return queue_.size(); }
    bool Empty() const { return queue_.empty(); }

    // Appends `message`, kept in an outbox as `keptAs` (0: not kept); a full
    // queue drops its oldest first, handed out or not. Only a message that is
    // not kept elsewhere is lost by a drop: true when such a drop is the first
    // since the last connect, to be told once.
    bool Push(Message message, std::int64_t keptAs = 0);

    // The next messages to send, in order, so that at most `inFlightLimit`
    // are handed out and unacknowledged.
    std::vector<Pending> HandOut(std::size_t inFlightLimit);
    // The broker's id for a handed-out message; ignored when it was dropped meanwhile.
    void HandedOutAs(std::uint64_t ticket, int messageId);
    // The broker has the message: it leaves the queue. Returns its outbox
    // id, 0 when it was not kept or is not in the queue.
    std::int64_t Acknowledged(int messageId);
    // The outbox id of the oldest kept message in the queue, 0 for none.
    std::int64_t OldestKept() const;
    // The connection is gone: every unacknowledged message goes again, in
    // order, and late acknowledgements of the old connection match nothing.
    void ConnectionLost();

    // Drops since the last call, to be published as "dropped N" on the status topic.
    std::size_t TakeDroppedUnpublished();
    // Drops since the last connect, to be told once the connection is back.
    std::size_t TakeDroppedSinceConnect();

private:
    struct Entry {
        std::uint64_t ticket;
        Message message;
        std::int64_t keptAs;
        int messageId;  // the broker's id once handed out
    };
    // The broker numbers messages from 1.
    static constexpr int kNotHandedOut = 0;

    std::size_t capacity_;
    std::deque<Entry> queue_;
    std::uint64_t nextTicket_ = 0;
    std::size_t inFlight_ = 0;  // the first inFlight_ entries are handed out
    std::size_t droppedSinceConnect_ = 0;
    std::size_t droppedUnpublished_ = 0;
};

}  // namespace korvex::mqtt
