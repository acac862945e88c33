#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

extern char **environ;

namespace korvex::testing {
namespace {

// Pointers into `strings` with the null that exec wants at the end.
std::vector<char *> NullEnded(std::vector<std::string> &strings) {
    std::vector<char *> pointers;
    for (std::string &string : strings) pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Process::Process(std::vector<std::string> args, const std::filesystem::path &out, const std::filesystem::path &err,
                 const std::vector<std::string> &extraEnvironment) {
    std::vector<std::string> environment = extraEnvironment;
    for (char **entry = environ; *entry; ++entry) environment.push_back(*entry);
    const std::vector<char *> argv = NullEnded(args), envp = NullEnded(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), kFlags, 0600);
    if (err == out) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), kFlags, 0600);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
}

Process::~Process() {
    if (pid_ < 0) return;
    Signal(SIGKILL);
    Wait();
}

void Process::Signal(int signal) const { kill(pid_, signal); }

int Process::Wait() {
    int status = 0;
    const bool waited = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Process::Ended() {
    if (pid_ < 0 || waitpid(pid_, nullptr, WNOHANG) == 0) return pid_ < 0;
    pid_ = -1;
    return true;
}

int RunProgram(const std::vector<std::string> &args) { return Process(args, "/dev/null", "/dev/null").Wait(); }

std::size_t OpenFileCount(pid_t pid) {
    const auto fds = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

std::size_t ResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

}  // namespace korvex::testing
