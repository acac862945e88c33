/*
 * Reads and empties the outbox table through statements that are built once and bound anew for
 * each call. Unsent hands out messages in the order of their ids, and Sent deletes them by those
 * ids. NewestId and Count share one helper for single numbers.
 */
#include "store/outbox.h"

#include "store/schema.h"

namespace korvex::store {

namespace {

std::string OnOutbox(std::string_view before, std::string_view after = "") {
    return std::string(before) + std::string(kOutboxTable) + std::string(after);
}

}  // namespace

// The statements need the connection, which is declared first and so is built before them and
// destroyed after them.
Outbox::Outbox(const std::filesystem::path &file)
    : connection_(file, true),
      newest_(connection_, OnOutbox("SELECT coalesce(max(id), 0) FROM ")),
      unsent_(connection_, OnOutbox("SELECT id, topic, payload FROM ", " WHERE id > ?1 AND id < ?2 ORDER BY id LIMIT ?3")),
      remove_(connection_, OnOutbox("DELETE FROM ", " WHERE id = ?1")),
      count_(connection_, OnOutbox("SELECT count(*) FROM ")) {}

std::int64_t Outbox::NewestId() { return Single(newest_); }

std::int64_t Outbox::Count() { return Single(count_); }

// Both bounds are exclusive: after 4 and before 8 gives at most 5, 6 and 7.
std::vector<mqtt::KeptMessage> Outbox::Unsent(std::int64_t after, std::int64_t before, std::size_t count) {
    std::vector<mqtt::KeptMessage> messages;
    unsent_.Bind(1, after).Bind(2, before).Bind(3, static_cast<std::int64_t>(count));
    while (unsent_.Step()) messages.push_back({unsent_.Int(0), {unsent_.Text(1), unsent_.Text(2)}});
    return messages;
}

void Outbox::Sent(const std::vector<std::int64_t> &ids) {
    if (ids.empty()) return;
    Transaction transaction(connection_);
    for (const std::int64_t id : ids) remove_.Bind(1, id).Step();
    transaction.Commit();
}

std::int64_t Outbox::Single(Statement &statement) {
    // Both queries are aggregates and give one row even for an empty table. The value is taken
    // before the reset, which ends the read.
    statement.Step();
    const std::int64_t value = statement.Int(0);
    statement.Reset();
    return value;
}

}  // namespace korvex::store
