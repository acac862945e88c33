/*
 * Passes shared events from a publisher to one queue per viewer. Publish offers the event to each
 * stream under the hub's lock; the stream queues it under its own lock and wakes the reader
 * waiting in Next. Where both locks are held, the hub's is taken first. An ended stream or hub
 * never becomes active again.
 */
#include "web/event_hub.h"

#include <algorithm>

namespace korvex::web {

EventStream::Wait EventStream::Next(std::vector<Event> &events, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition also covers events queued before the wait began and spurious wake-ups.
    changed_.wait_for(lock, timeout, [this] { return ended_ || !queue_.empty(); });
    if (ended_) return Wait::Ended;
    if (queue_.empty()) return Wait::Idle;
    events.insert(events.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return Wait::Events;
}

void EventStream::Offer(const Event &event) {
    {
        const std::lock_guard lock(mutex_);
        if (ended_) return;
        // With a limit of 2, a third unread event ends the stream and drops the two still queued.
        if (queue_.size() < queueLimit_) queue_.push_back(event);
        else {
            ended_ = true;
            queue_.clear();
        }
    }
    changed_.notify_one();
}

void EventStream::End() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        queue_.clear();
    }
    changed_.notify_one();
}

std::shared_ptr<EventStream> EventHub::Open() {
    const std::lock_guard lock(mutex_);
    // A stream that ended by overflow still counts towards the limit until Close removes it.
    if (ended_ || streams_.size() >= maxStreams_) return nullptr;
    return streams_.emplace_back(std::make_shared<EventStream>(queueLimit_));
}

void EventHub::Close(const std::shared_ptr<EventStream> &stream) {
    // Wakes a reader still waiting in Next; `stream` must not be null, which Open can return.
    stream->End();
    const std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
}

std::size_t EventHub::OpenCount() const {
    const std::lock_guard lock(mutex_);
    return streams_.size();
}

void EventHub::Publish(const Event &event) {
    const std::lock_guard lock(mutex_);
    for (const std::shared_ptr<EventStream> &stream : streams_) stream->Offer(event);
}

void EventHub::EndAll() {
    const std::lock_guard lock(mutex_);
    // Set under the same lock as Open's check, so no stream can slip in after the loop.
    ended_ = true;
    for (const std::shared_ptr<EventStream> &stream : streams_) stream->End();
}

}  // namespace korvex::web
