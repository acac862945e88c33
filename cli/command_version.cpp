// version: the versions of korvex and the library.
#include "cli/command_line.h"
#include "cli/commands.h"
#include "korvex_1.h"
#include "reader/output_file.h"

namespace korvex::cli {

int RunVersion() {
    reader::Output::StandardOutput().Write("korvex " KORVEX_VERSION ", libkorvex_1 version " +
                                           std::to_string(GetDLLVersion()) + '\n');
    return kExitOk;
}

}  // namespace korvex::cli
