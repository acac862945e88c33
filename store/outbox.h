// The store as the broker's outbox: each reading's message, kept in the
// transaction that stores the reading (Store::AppendKept) until the broker
// has acknowledged it. A connection of its own, so that the publisher's
// thread uses it beside the writer's; it writes under the writer's lock and
// is opened through Store::OpenOutbox only.
#pragma once

#include <filesystem>

#include "mqtt/outbox.h"
#include "store/sqlite.h"

namespace korvex::store {

class Outbox final : public mqtt::Outbox {
public:
    explicit Outbox(const std::filesystem::path &file);

    std::int64_t NewestId() override;
    std::vector<mqtt::KeptMessage> Unsent(std::int64_t after, std::int64_t before, std::size_t count) override;
    // One transaction for all.
    void Sent(const std::vector<std::int64_t> &ids) override;
    std::int64_t Count() override;

private:
    std::int64_t Single(Statement &statement);

    Connection connection_;
    Statement newest_, unsent_, remove_, count_;
};

}  // namespace korvex::store
