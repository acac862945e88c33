#include "mqtt/backlog.h"

#include <algorithm>

namespace korvex::mqtt {

namespace {

// A tenth of a second's worth may go at once: steady, yet not one message per turn.
constexpr double kBurstSeconds = 0.1;

}  // namespace

Backlog::Backlog(Outbox &outbox, double messagesPerSecond, std::size_t inFlightLimit)
    : outbox_(outbox),
      rate_(messagesPerSecond),
      burst_(std::max(1.0, messagesPerSecond * kBurstSeconds)),
      inFlightLimit_(inFlightLimit),
      allowance_(burst_) {}

std::vector<KeptMessage> Backlog::HandOut(std::int64_t floor, Clock::time_point now) {
    Refill(now);
    const std::size_t room = inFlightLimit_ - std::min(inFlight_.size(), inFlightLimit_);
    const std::size_t count = std::min(room, static_cast<std::size_t>(allowance_));
    // Asked again only once the live queue has let go of older messages.
    if (count == 0 || floor <= noneBelow_) return {};
    std::vector<KeptMessage> batch = outbox_.Unsent(handedOutUpTo_, floor, count);
    if (batch.size() < count) noneBelow_ = floor;
    if (!batch.empty()) handedOutUpTo_ = batch.back().id;
    allowance_ -= static_cast<double>(batch.size());
    return batch;
}

void Backlog::HandedOutAs(std::int64_t id, int messageId) { inFlight_[messageId] = id; }

std::int64_t Backlog::Acknowledged(int messageId) {
    const auto entry = inFlight_.find(messageId);
    if (entry == inFlight_.end()) return 0;
    const std::int64_t id = entry->second;
    inFlight_.erase(entry);
    return id;
}

void Backlog::ConnectionLost() {
    inFlight_.clear();
    handedOutUpTo_ = 0;
    noneBelow_ = 0;
}

void Backlog::Refill(Clock::time_point now) {
    if (refilled_)
        allowance_ = std::min(burst_, allowance_ + rate_ * std::chrono::duration<double>(now - *refilled_).count());
    refilled_ = now;
}

}  // namespace korvex::mqtt
