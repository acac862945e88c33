// korvex collect: the readings of many sites from a broker into one store.
// Built where MQTT and PostgreSQL are (collect_command_line.cpp); elsewhere
// collect_command_line_none.cpp leaves the command out.
#pragma once

#include <memory>

namespace CLI {
class App;
}

namespace korvex::cli {

struct CollectCommandLine;

std::shared_ptr<CollectCommandLine> AddCollectCommand(CLI::App &app);
bool CollectCommandParsed(const CollectCommandLine &command);
// Runs until stopped; returns the exit status. Throws std::runtime_error
// when the store or the broker cannot be used at the start.
int RunCollectCommand(const CollectCommandLine &command);

}  // namespace korvex::cli
