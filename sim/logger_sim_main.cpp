// logger_sim: a simulated logger on a pseudo-terminal, for trying the
// programs and tests without hardware. Prints the device path, then serves
// until SIGINT or SIGTERM.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "sim/logger_sim.h"

using korvex::sim::Behaviour;
using korvex::sim::Fault;

namespace {

// The keys are the words --fault accepts; the usage text below lists them again and must be kept
// in step.
const std::map<std::string, Fault> kFaults{
    {"none", Fault::None},           {"silent", Fault::Silent},
    {"short", Fault::ShortReply},    {"bad-checksum", Fault::BadChecksum},
    {"zero", Fault::ZeroReply},      {"class001", Fault::StatusClass001},
    {"hangup", Fault::HangUp},
};

void Usage(FILE *out) {
    std::fprintf(out,
                 "usage: logger_sim [options]\n"
                 "Simulates a logger on a pseudo-terminal; prints its device path, then\n"
                 "answers until interrupted.\n"
                 "  --fault F       none, silent, short, bad-checksum, zero, class001, hangup\n"
                 "  --byte-rate N   send replies at N bytes per second (960 is 9600 baud)\n"
                 "  --noise N       send N noise bytes before each reply\n"
                 "  --delay MS      wait MS milliseconds before each reply\n"
                 "  --vary S        let the readings drift up and down once every S seconds\n"
                 "  --link PATH     also reach the device as PATH (a symlink, removed at exit)\n"
                 "  --log FILE      append every received frame to FILE as a hex line\n"
                 "  --help\n");
}

// An empty path means that the option was not given, and main then skips the link or the log.
struct Options {
    Behaviour behaviour;
    std::string linkPath;
    std::string logPath;
};

// Accepts 0 to 1000000 and exits with status 2 on anything else. "12x" fails because parsing stops
// at the x, and "-5" because strtoul wraps it to a huge value above the limit. The limit also
// keeps the wait per byte, 1000000 / N microseconds, at 1 or more.
unsigned Number(const char *text) {
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value > 1000000) {
        std::fprintf(stderr, "logger_sim: not a number: %s\n", text);
        std::exit(2);
    }
    return static_cast<unsigned>(value);
}

Options Parse(int argc, char **argv) {
    // The letters are only keys for the switch; the short option string is empty, so just the long
    // forms are accepted.
    static const option kLongOptions[] = {
        {"fault", required_argument, nullptr, 'f'}, {"byte-rate", required_argument, nullptr, 'b'},
        {"noise", required_argument, nullptr, 'n'}, {"delay", required_argument, nullptr, 'd'},
        {"link", required_argument, nullptr, 'l'},  {"log", required_argument, nullptr, 'g'},
        {"vary", required_argument, nullptr, 'v'},  {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    Options options;
    for (int option; (option = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1;) {
        switch (option) {
            case 'f': {
                const auto fault = kFaults.find(optarg);
                if (fault == kFaults.end()) {
                    std::fprintf(stderr, "logger_sim: unknown fault: %s\n", optarg);
                    std::exit(2);
                }
                options.behaviour.fault = fault->second;
                break;
            }
            case 'b': options.behaviour.bytesPerSecond = Number(optarg); break;
            case 'n': options.behaviour.noiseBytes = Number(optarg); break;
            case 'd': options.behaviour.replyDelay = std::chrono::milliseconds(Number(optarg)); break;
            case 'v': options.behaviour.varyPeriod = std::chrono::seconds(Number(optarg)); break;
            case 'l': options.linkPath = optarg; break;
            case 'g': options.logPath = optarg; break;
            case 'h': Usage(stdout); std::exit(0);
            // An unknown option or a missing argument ends here, after getopt_long has printed its
            // own message.
            default: Usage(stderr); std::exit(2);
        }
    }
    // Arguments that belong to no option are refused rather than ignored.
    if (optind != argc) {
        Usage(stderr);
        std::exit(2);
    }
    return options;
}

void LogFramesTo(korvex::sim::LoggerSim &logger, const std::string &path) {
    FILE *log = std::fopen(path.c_str(), "a");
    if (log == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    // Runs on the simulator's thread, before the reply to the frame is sent. Bytes are separated
    // by spaces and the eighth ends the line.
    logger.SetFrameListener([log](const korvex::Frame &frame) {
        for (std::size_t i = 0; i < frame.size(); ++i)
            std::fprintf(log, i + 1 < frame.size() ? "%02X " : "%02X\n", frame[i]);
        // Lets another process follow the log while the simulator runs, instead of seeing lines
        // only when the buffer fills.
        std::fflush(log);
    });
}

}  // namespace

int main(int argc, char **argv) {
    const Options options = Parse(argc, argv);
    // The serving thread inherits the blocked signals. Were they open in it, a signal could be
    // delivered there and end the process before the link is removed; blocked everywhere, they
    // stay pending until sigwait takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the serving thread starts

    try {
        korvex::sim::LoggerSim logger(options.behaviour);
        if (!options.logPath.empty()) LogFramesTo(logger, options.logPath);
        if (!options.linkPath.empty()) {
            // A link left behind by an earlier run would make symlink fail, as it doesn't replace
            // an existing path.
            unlink(options.linkPath.c_str());
            if (symlink(logger.DevicePath().c_str(), options.linkPath.c_str()) != 0) {
                std::perror(options.linkPath.c_str());
                return 1;
            }
        }
        // Printed after the log and the link are set up, so that whoever waits for this line finds
        // both ready.
        std::printf("%s\n", logger.DevicePath().c_str());
        // Into a pipe stdout is buffered, and a script waiting for the path would get nothing
        // while sigwait blocks.
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // The link goes first, while its device still exists; the logger is stopped when the block
        // ends.
        if (!options.linkPath.empty()) unlink(options.linkPath.c_str());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
