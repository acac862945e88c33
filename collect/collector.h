// korvex collect's core: each batch of messages from the broker decoded,
// its readings written to the store in one commit, its bad messages counted
// and each kind told once. The batch is acknowledged only when its commit
// has returned.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "collect/reading_message.h"
#include "mqtt/message.h"
#include "store/site_reading.h"

namespace korvex::collect {

// Where readings go: one commit per call; throws std::runtime_error when
// nothing was committed. Returns how many readings were new.
class ReadingSink {
public:
    virtual ~ReadingSink() = default;
    virtual std::size_t Write(const std::vector<store::SiteReading> &readings) = 0;
};

struct CollectCounts {
    std::size_t added = 0;     // new readings committed
    std::size_t repeated = 0;  // delivered again, stored already
    std::array<std::size_t, kFaultCount> rejected{};

    std::size_t Rejected() const;
};

class Collector {
public:
    Collector(ReadingSink &sink, std::string prefix, std::function<void(const std::string &)> report);

    // Decodes a batch and returns what writes it, which may run on another
    // thread while the next batch is decoded, one write at a time. The write
    // throws when it failed, which leaves the counts as they were.
    std::function<void()> Prepare(const std::vector<mqtt::Message> &batch);

    const CollectCounts &Counts() const { return counts_; }

private:
    void Reject(const mqtt::Message &message, const Rejected &rejected);

    ReadingSink &sink_;
    std::string prefix_;
    std::function<void(const std::string &)> report_;
    CollectCounts counts_;
    std::array<bool, kFaultCount> told_{};
};

// "12 bad messages: 10 not JSON, 2 too large", or empty with none.
std::string RejectedText(const CollectCounts &counts);

}  // namespace korvex::collect
