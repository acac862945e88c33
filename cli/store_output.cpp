// watch --store and serve --store: each read into the store as it is made.
#include "cli/store_output.h"

#include <CLI/CLI.hpp>

#include "cli/option_wiring.h"
#include "protocol/utf8_path.h"
#include "store/store.h"
#include "store/time_arguments.h"

namespace korvex::cli {

namespace {

class SqliteReadingStore : public ReadingStore {
public:
    explicit SqliteReadingStore(const StoreOptions &options)
        : store_(Utf8Path(options.file), store::Store::Mode::Write, {options.keepRaw, options.keepRollups}) {}
    void Append(const std::vector<reader::Reading> &read) override { store_.Append(read); }

private:
    store::Store store_;
};

}  // namespace

void AddStoreOptions(CLI::App &watch, StoreOptions &options) {
    CLI::Option *store = watch.add_option("--store", options.file,
                     "Also record every read into the store FILE (SQLite; created if missing), "
                     "one transaction per read")
        ->type_name("FILE");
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

std::unique_ptr<ReadingStore> OpenStore(const StoreOptions &options) {
    if (options.file.empty()) return nullptr;
    return std::make_unique<SqliteReadingStore>(options);
}

}  // namespace korvex::cli
