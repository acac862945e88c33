// Running a program the user named (--on-alarm): started directly, never
// through a shell, with values passed in its environment only, and waited
// for with a time limit. child_process_posix.cpp (posix_spawn) and
// child_process_win32.cpp (CreateProcessW) implement it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace korvex::cli {

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

struct ChildOutcome {
    enum class Ending { Exited, Killed, TimedOut, NotStarted } ending = Ending::Exited;
    int code = 0;        // Exited: the exit status; Killed: the signal
    std::string reason;  // NotStarted: why, one sentence
};

// Runs `program` (a path, or a name looked up in PATH) with `arguments`, this
// process's environment with `variables` set over it, standard input from
// the null device and standard output joined to standard error (so that it
// never mixes into records on standard output). Waits at most `timeLimit`;
// past it, the program is killed.
ChildOutcome RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                        const EnvironmentVariables &variables, std::chrono::milliseconds timeLimit);

}  // namespace korvex::cli
