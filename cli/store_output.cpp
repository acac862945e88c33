// watch --store and serve --store: each read into the store as it is made.
#include "cli/store_output.h"

#include <CLI/CLI.hpp>

#include "cli/option_wiring.h"
#include "protocol/channel_types.h"
#include "protocol/utf8_path.h"
#include "store/outbox.h"
#include "store/store.h"
#include "store/time_arguments.h"

namespace korvex::cli {

namespace {

// Flattens an event and its rule into the record the store keeps. The fields are filled by
// position and several neighbours are strings, so a swapped pair would still compile. A silent
// rule watches no channel: its channel stays empty and its delay in seconds takes the place of the
// limit. The time is event.since, which SavedAlarms later hands back.
store::AlarmRecord AlarmRecordOf(const alarm::Event &event) {
    const alarm::Rule &rule = event.rule;
    const bool silent = rule.kind == alarm::Kind::Silent;
    return {event.since,
            event.key.portId,
            event.key.rule,
            rule.port,
            rule.name,
            rule.location,
            std::string(alarm::KindWord(rule.kind)),
            silent ? "" : std::string(ChannelName(rule.channel)),
            std::string(alarm::StateWord(event.state)),
            event.value,
            silent ? rule.delaySeconds : rule.limit};
}

// Puts the store behind the ReadingStore interface, so that callers need no SQLite build. It owns
// the store, and an outbox from OpenOutbox must be gone before this object is.
class SqliteReadingStore : public ReadingStore {
public:
    // The two durations have the same type, so their order here matters: raw readings first, then
    // rollups.
    explicit SqliteReadingStore(const StoreOptions &options)
        : store_(Utf8Path(options.file), store::Store::Mode::Write, {options.keepRaw, options.keepRollups}) {}
    std::vector<std::int64_t> Append(const std::vector<reader::Reading> &read,
                                     const std::vector<mqtt::Message> &messages) override {
        // No messages means no broker to serve: the readings are stored alone and the empty result
        // tells the caller there are no outbox ids. Otherwise readings and messages go down in one
        // call, so that they share a transaction.
        if (messages.empty()) {
            store_.Append(read);
            return {};
        }
        return store_.AppendKept(read, messages);
    }
    std::unique_ptr<mqtt::Outbox> OpenOutbox() override { return store_.OpenOutbox(); }

    void AppendAlarms(const std::vector<alarm::Event> &alarms) override {
        std::vector<store::AlarmRecord> records;
        for (const alarm::Event &event : alarms) records.push_back(AlarmRecordOf(event));
        store_.AppendAlarms(records);
    }

    // The way back from AppendAlarms. Rule key, state, time and value are restored; a record whose
    // state word StateNamed does not know is skipped, so that rule starts without a saved state.
    std::vector<alarm::SavedState> SavedAlarms() override {
        std::vector<alarm::SavedState> saved;
        for (const store::AlarmRecord &record : store_.LatestAlarms())
            if (const std::optional<alarm::State> state = alarm::StateNamed(record.state))
                saved.push_back({{record.portId, record.rule}, *state, record.time, record.value});
        return saved;
    }

private:
    store::Store store_;
};

}  // namespace

// Both --keep options need --store, so giving one without it is a parse error. The callbacks hold
// `options` by reference, which must outlive the parsing.
void AddStoreOptions(CLI::App &watch, StoreOptions &options, const std::string &storeHelp) {
    CLI::Option *store = watch.add_option("--store", options.file, storeHelp)->type_name("FILE");
    AddParsedOption(
        watch, "--keep-raw",
        [&options](const std::string &word) { options.keepRaw = store::ParseDuration("--keep-raw", word); },
        "Drop raw readings older than this from the store, e.g. 90d (default: keep them)")
        ->type_name("DURATION")
        ->needs(store);
    AddParsedOption(
        watch, "--keep-rollups",
        [&options](const std::string &word) { options.keepRollups = store::ParseDuration("--keep-rollups", word); },
        "Drop 1-minute and 1-hour rollups older than this (default: keep them)")
        ->type_name("DURATION")
        ->needs(store);
}

// An empty file name is the sign that --store was not given; callers must be ready for the
// nullptr.
std::unique_ptr<ReadingStore> OpenStore(const StoreOptions &options) {
    if (options.file.empty()) return nullptr;
    return std::make_unique<SqliteReadingStore>(options);
}

}  // namespace korvex::cli
