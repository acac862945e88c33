// Messages kept durably until the broker has acknowledged them: with
// `korvex watch --store`, the store is the broker's outbox. Whatever a
// restart or a long outage kept from going out is there, in the order kept.
#pragma once

#include <cstdint>
#include <vector>

#include "mqtt/message.h"

namespace korvex::mqtt {

struct KeptMessage {
    std::int64_t id;  // from 1, rising in the order kept, never given twice
    Message message;
};

class Outbox {
public:
    virtual ~Outbox() = default;
    // The highest id kept so far, 0 for none.
    virtual std::int64_t NewestId() = 0;
    // At most `count` kept messages with ids above `after` and below `before`, oldest first.
    virtual std::vector<KeptMessage> Unsent(std::int64_t after, std::int64_t before, std::size_t count) = 0;
    // The broker has these: they leave the outbox.
    virtual void Sent(const std::vector<std::int64_t> &ids) = 0;
    // How many messages are kept.
    virtual std::int64_t Count() = 0;
};

}  // namespace korvex::mqtt
