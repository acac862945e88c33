// korvex built without the store (no SQLite where it was built): no options, no commands.
#include "cli/store_output.h"

#include "cli/command_line.h"

namespace korvex::cli {

struct StoreCommandLine {};

void AddStoreOptions(CLI::App &, StoreOptions &) {}

std::unique_ptr<ReadingStore> OpenStore(const StoreOptions &) { return nullptr; }

std::shared_ptr<StoreCommandLine> AddStoreCommands(CLI::App &) { return std::make_shared<StoreCommandLine>(); }

bool StoreCommandParsed(const StoreCommandLine &) { return false; }

int RunStoreCommand(const StoreCommandLine &) { return kExitUsage; }

}  // namespace korvex::cli
