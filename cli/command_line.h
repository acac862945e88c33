// The korvex command line: parses the arguments and runs one command.
#pragma once

namespace korvex::cli {

// Exit statuses of the tool.
enum ExitStatus : int {
    kExitOk = 0,      // every logger answered
    kExitFailed = 1,  // a port could not be opened, a logger gave no usable reply, or output failed
    kExitUsage = 2,   // the command line was wrong
};

int RunCommandLine(int argc, char **argv);

}  // namespace korvex::cli
