// korvex built without the store (no SQLite where it was built): no history,
// import or store-info.
#include "cli/store_command_line.h"

#include "cli/command_line.h"

namespace korvex::cli {

struct StoreCommandLine {};

std::shared_ptr<StoreCommandLine> AddStoreCommands(CLI::App &) { return std::make_shared<StoreCommandLine>(); }

bool StoreCommandParsed(const StoreCommandLine &) { return false; }

int RunStoreCommand(const StoreCommandLine &) { return kExitUsage; }

}  // namespace korvex::cli
