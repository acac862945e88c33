// korvex built without MQTT or PostgreSQL: no collect.
#include "cli/collect_command_line.h"

#include "cli/command_line.h"

namespace korvex::cli {

struct CollectCommandLine {};

std::shared_ptr<CollectCommandLine> AddCollectCommand(CLI::App &) { return std::make_shared<CollectCommandLine>(); }

bool CollectCommandParsed(const CollectCommandLine &) { return false; }

int RunCollectCommand(const CollectCommandLine &) { return kExitUsage; }

}  // namespace korvex::cli
