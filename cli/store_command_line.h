// The command line of the commands on a store: history, import and
// store-info. Built where SQLite is found (store_command_line.cpp); elsewhere
// store_command_line_none.cpp leaves them out.
#pragma once

#include <memory>

namespace CLI {
class App;
}

namespace korvex::cli {

struct StoreCommandLine;

// Adds history, import and store-info to `app`; the returned object holds
// what they parse.
std::shared_ptr<StoreCommandLine> AddStoreCommands(CLI::App &app);

bool StoreCommandParsed(const StoreCommandLine &commands);

// Runs the store command that was parsed and returns its exit status.
// Throws std::runtime_error (a store, a recording or the output failed).
int RunStoreCommand(const StoreCommandLine &commands);

}  // namespace korvex::cli
