/*
 * Keeps handed-out messages as the first inFlight_ entries of one deque, with the waiting ones
 * behind them. HandOut moves that border forward, HandedOutAs and Acknowledged search only before
 * it, and ConnectionLost sets it back to the front so that everything goes again. Drops add to two
 * counters, each emptied by its own Take call.
 */
#include "mqtt/publish_queue.h"

#include <algorithm>
#include <utility>

namespace korvex::mqtt {

bool PublishQueue::Push(Message message, std::int64_t keptAs) {
    bool firstDrop = false;
    // The empty check covers capacity 0, where the queue still holds the newest message.
    if (queue_.size() >= capacity_ && !queue_.empty()) {
        // The oldest entry is a handed-out one whenever there are any, so the border moves with
        // it.
        if (inFlight_ > 0) --inFlight_;
        const bool lost = queue_.front().keptAs == 0;
        queue_.pop_front();
        if (lost) {
            ++droppedUnpublished_;
            firstDrop = ++droppedSinceConnect_ == 1;
        }
    }
    queue_.push_back({nextTicket_++, std::move(message), keptAs, kNotHandedOut});
    return firstDrop;
}

std::vector<PublishQueue::Pending> PublishQueue::HandOut(std::size_t inFlightLimit) {
    std::vector<Pending> batch;
    for (; inFlight_ < std::min(queue_.size(), inFlightLimit); ++inFlight_)
        batch.push_back({queue_[inFlight_].ticket, queue_[inFlight_].message});
    return batch;
}

void PublishQueue::HandedOutAs(std::uint64_t ticket, int messageId) {
    const auto handedOut = queue_.begin() + static_cast<std::ptrdiff_t>(inFlight_);
    const auto entry = std::find_if(queue_.begin(), handedOut, [ticket](const Entry &e) { return e.ticket == ticket; });
    if (entry != handedOut) entry->messageId = messageId;
}

std::int64_t PublishQueue::Acknowledged(int messageId) {
    // Entries handed out but not yet given an id carry 0 too and must not match.
    if (messageId == kNotHandedOut) return 0;
    const auto handedOut = queue_.begin() + static_cast<std::ptrdiff_t>(inFlight_);
    const auto entry =
        std::find_if(queue_.begin(), handedOut, [messageId](const Entry &e) { return e.messageId == messageId; });
    if (entry == handedOut) return 0;
    const std::int64_t keptAs = entry->keptAs;
    queue_.erase(entry);
    --inFlight_;
    return keptAs;
}

std::int64_t PublishQueue::OldestKept() const {
    const auto kept = std::find_if(queue_.begin(), queue_.end(), [](const Entry &e) { return e.keptAs != 0; });
    return kept == queue_.end() ? 0 : kept->keptAs;
}

void PublishQueue::ConnectionLost() {
    for (std::size_t i = 0; i < inFlight_; ++i) queue_[i].messageId = kNotHandedOut;
    inFlight_ = 0;
}

std::size_t PublishQueue::TakeDroppedUnpublished() { return std::exchange(droppedUnpublished_, 0); }

std::size_t PublishQueue::TakeDroppedSinceConnect() { return std::exchange(droppedSinceConnect_, 0); }

}  // namespace korvex::mqtt
