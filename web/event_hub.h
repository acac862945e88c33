// Hands each event to every open event stream without ever waiting for one:
// each stream has a bounded queue, and a stream whose viewer does not keep
// up is ended instead of slowing the reading loop. Streams beyond the limit
// are refused.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvex::web {

using Event = std::shared_ptr<const std::string>;

class EventStream {
public:
    explicit EventStream(std::size_t queueLimit) : queueLimit_(queueLimit) {}

    enum class Wait { Events, Idle, Ended };
    // Waits at most `timeout` for events and moves them to `events`: Idle
    // when none came, Ended when the stream was ended (then `events` is empty).
    Wait Next(std::vector<Event> &events, std::chrono::milliseconds timeout);

    // Queues an event; ends the stream instead when its queue is full.
    void Offer(const Event &event);
    void End();

private:
    const std::size_t queueLimit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> queue_;
    bool ended_ = false;
};

class EventHub {
public:
    EventHub(std::size_t maxStreams, std::size_t queueLimit) : maxStreams_(maxStreams), queueLimit_(queueLimit) {}

    // A new stream, or null when maxStreams are open.
    std::shared_ptr<EventStream> Open();
    void Close(const std::shared_ptr<EventStream> &stream);
    std::size_t OpenCount() const;

    void Publish(const Event &event);
    // Ends every stream and refuses new ones (when the server stops).
    void EndAll();

private:
    const std::size_t maxStreams_;
    const std::size_t queueLimit_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<EventStream>> streams_;
    bool ended_ = false;
};

}  // namespace korvex::web
