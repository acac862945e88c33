#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

extern char **environ;

namespace korvex::testing {
namespace {

// The exit status of a child that could not run its program, as a shell gives it.
constexpr int kCannotStart = 127;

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
    const pid_t parent = getpid();
    const bool oneFile = err == out;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("cannot start " + args[0]);
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec. A test that
        // dies takes its programs with it: none is left reading a pty that
        // the next test's logger gets.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(kCannotStart);
        constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
        const int outFd = open(out.c_str(), kFlags, 0600);
        const int errFd = oneFile ? outFd : open(err.c_str(), kFlags, 0600);
        if (outFd < 0 || errFd < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0)
            _exit(kCannotStart);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(kCannotStart);
    }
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
