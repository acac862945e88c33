// korvex watch --store and serve --store: every read also goes into a store.
// Built where SQLite is found (store_output.cpp); elsewhere
// store_output_none.cpp leaves the options out.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alarm/alarm_engine.h"
#include "mqtt/message.h"
#include "mqtt/outbox.h"
#include "reader/reading.h"

namespace CLI {
class App;
}

namespace korvex::cli {

struct StoreOptions {
    std::string file;  // empty: no store; serve without ports: a file or a postgresql:// URL to show
    std::string passwordFile;  // serve: the PostgreSQL password's file; empty: libpq's own ways
    std::optional<std::chrono::milliseconds> keepRaw;
    std::optional<std::chrono::milliseconds> keepRollups;
};

// Adds --store (with its help), --keep-raw and --keep-rollups to `watch` (or `serve`).
void AddStoreOptions(CLI::App &watch, StoreOptions &options, const std::string &storeHelp);

class ReadingStore {
public:
    virtual ~ReadingStore() = default;
    // Stores one read of all loggers; throws std::runtime_error with a
    // sentence naming the file (a full disk, for one). With `messages` (one
    // per reading), the store is the broker's outbox: each new reading's
    // message is kept in the same transaction, and the result holds their
    // outbox ids (0 for a reading stored already); else it is empty.
    virtual std::vector<std::int64_t> Append(const std::vector<reader::Reading> &read,
                                             const std::vector<mqtt::Message> &messages) = 0;
    // The outbox, for the publisher's thread; it must not outlive this store.
    virtual std::unique_ptr<mqtt::Outbox> OpenOutbox() = 0;
    // Alarms that fired or resolved, for history and for a restart; throws as Append does.
    virtual void AppendAlarms(const std::vector<alarm::Event> &alarms) = 0;
    // Each rule's latest state when the store's writer last stopped.
    virtual std::vector<alarm::SavedState> SavedAlarms() = 0;
};

// Opens the store for writing, or returns nullptr without --store. Throws
// std::runtime_error when it cannot: another process writes it, a newer
// version made it, it is no store.
std::unique_ptr<ReadingStore> OpenStore(const StoreOptions &options);

}  // namespace korvex::cli
