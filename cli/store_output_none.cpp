// korvex built without the store (no SQLite where it was built): no --store.
#include "cli/store_output.h"

namespace korvex::cli {

void AddStoreOptions(CLI::App &, StoreOptions &, const std::string &) {}

std::unique_ptr<ReadingStore> OpenStore(const StoreOptions &) { return nullptr; }

}  // namespace korvex::cli
