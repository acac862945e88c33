#include "command_line.h"

#include <CLI/CLI.hpp>

#include <clocale>
#include <iostream>
#include <map>
#include <thread>

#include "channels.h"
#include "korvex_1.h"
#include "loggers.h"
#include "platform.h"
#include "reading_output.h"
#include "result_text.h"

namespace korvex::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLongestIntervalSeconds = 24 * 60 * 60;
// How often a waiting watch looks for Ctrl-C.
constexpr std::chrono::milliseconds kStopPollInterval{100};

const std::map<std::string, OutputFormat> kOutputFormats{
    {"text", OutputFormat::Text}, {"csv", OutputFormat::Csv}, {"json", OutputFormat::Json}};

struct ReadOptions {
    PortsAndChannels target;
    OutputFormat format = OutputFormat::Text;
    double intervalSeconds = 0;
    unsigned count = 0;  // 0: until stopped
    bool timestampInText = false;
};

struct TxRxOptions {
    std::string port;
    int command = 0, subCommand = 0;
    std::array<int, 5> data{};
};

// Text output follows the user's locale as the demo does; everything else,
// the argument parser included, keeps the C locale's point.
std::string AdoptUserLocale() {
    std::setlocale(LC_ALL, "");
    std::string separator = std::localeconv()->decimal_point;
    std::setlocale(LC_NUMERIC, "C");
    return separator;
}

void ReportFailure(std::string_view port, LibraryCall call, std::int32_t result) {
    std::cerr << ResultReport(port, call, result) << '\n';
}

// True when every port opened.
bool ReportOpenFailures(const OpenPorts &ports) {
    bool allOpen = true;
    for (const LoggerPort &port : ports.Ports()) {
        if (port.openResult == KORVEX_OK) continue;
        ReportFailure(port.name, LibraryCall::Open, port.openResult);
        allOpen = false;
    }
    return allOpen;
}

// One read of every open logger, printed; true when every logger answered.
bool ReadAndPrint(const OpenPorts &ports, const ReadOptions &options, const std::string &decimalSeparator) {
    const std::vector<LoggerRead> reads = ReadLoggers(ports, options.target.channels);
    const std::string timestamp = LocalTimestamp(std::chrono::system_clock::now());
    const bool textWithoutTimestamp = options.format == OutputFormat::Text && !options.timestampInText;
    const std::string_view shownTimestamp = textWithoutTimestamp ? std::string_view{} : timestamp;
    bool allRead = true;
    for (const LoggerRead &read : reads) {
        if (read.result != KORVEX_OK) {
            ReportFailure(read.port->name, LibraryCall::TxRx, read.result);
            allRead = false;
            continue;
        }
        const LoggerReading reading =
            ReadingFromReply(shownTimestamp, read.port->name, options.target.channels, read.reply);
        std::cout << FormatReading(options.format, reading, decimalSeparator);
    }
    std::cout << std::flush;  // a pipe sees each read as it happens
    return allRead;
}

void WaitUntil(Clock::time_point when) {
    for (auto now = Clock::now(); now < when && !StopRequested(); now = Clock::now())
        std::this_thread::sleep_for(std::min<Clock::duration>(kStopPollInterval, when - now));
}

int RunReads(const ReadOptions &options, const std::string &decimalSeparator) {
    const OpenPorts ports(options.target.ports);
    bool allFine = ReportOpenFailures(ports);
    if (!ports.AnyOpen()) return kExitLoggerFailed;

    std::cout << OutputHeader(options.format);
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.intervalSeconds));
    auto nextRead = Clock::now();
    for (unsigned done = 0; options.count == 0 || done < options.count; ++done) {
        WaitUntil(nextRead);
        if (StopRequested()) break;
        nextRead = Clock::now() + interval;
        allFine = ReadAndPrint(ports, options, decimalSeparator) && allFine;
    }
    return allFine ? kExitOk : kExitLoggerFailed;
}

int RunWake(const std::string &portName) {
    const OpenPorts ports({portName});
    if (!ReportOpenFailures(ports)) return kExitLoggerFailed;
    const LoggerPort &port = ports.Ports().front();
    const std::int32_t result = WakeUp(port.slot);
    if (result == KORVEX_OK) return kExitOk;
    ReportFailure(port.name, LibraryCall::WakeUp, result);
    return kExitLoggerFailed;
}

std::string HexByte(std::uint8_t byte) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

int RunTxRx(const TxRxOptions &options) {
    const OpenPorts ports({options.port});
    if (!ReportOpenFailures(ports)) return kExitLoggerFailed;
    const LoggerPort &port = ports.Ports().front();
    const demo::LoggerRequest request{options.command, options.subCommand, options.data};
    ReplyBytes reply{};
    const std::int32_t result = Exchange(port.slot, request, reply);
    std::cout << result;
    const bool replyWritten = result == KORVEX_OK || result == KORVEX_STATUS_CLASS_001;
    if (replyWritten)
        for (const std::uint8_t byte : reply) std::cout << ' ' << HexByte(byte);
    std::cout << std::endl;
    if (result == KORVEX_OK) return kExitOk;
    ReportFailure(port.name, LibraryCall::TxRx, result);
    return kExitLoggerFailed;
}

int RunPorts() {
    const SerialPorts ports = ListSerialPorts();
    for (const std::string &device : ports.devices) std::cout << device << '\n';
    for (const auto &[stableName, device] : ports.stableNames) std::cout << stableName << " -> " << device << '\n';
    return kExitOk;
}

int RunVersion() {
    std::cout << "korvex " << KORVEX_VERSION << ", libkorvex_1 version " << GetDLLVersion() << '\n';
    return kExitOk;
}

void AddPortsAndChannels(CLI::App &command, ReadOptions &options) {
    command
        .add_option_function<std::vector<std::string>>(
            "PORT",
            [&options](const std::vector<std::string> &words) {
                try {
                    options.target = SplitPortsAndChannels(words);
                } catch (const std::invalid_argument &error) {
                    throw CLI::ValidationError("PORT", error.what());
                }
                if (options.target.ports.size() > kSlotCount)
                    throw CLI::ValidationError(
                        "PORT", "at most " + std::to_string(kSlotCount) + " ports, one library slot each");
            },
            "PORT... [CH1 CH2 CH3]: serial ports (COM1, ttyUSB0, /dev/serial/by-id/...), then optionally three channels "
            "by name (p, T,p, ACC X, ACC Y, ACC Z, RH, T,RH, T, Marker, AIN1, AIN2; any case) "
            "or code 0-10; default p RH T")
        ->required()
        ->type_name("");
    command
        .add_option_function<std::string>(
            "--format", [&options](const std::string &name) { options.format = kOutputFormats.at(name); },
            "Output: text (locale's decimal separator), csv or json; default text")
        ->transform(CLI::IsMember(kOutputFormats, CLI::ignore_case).description(""))
        ->type_name("text|csv|json");
}

void AddTxRxArguments(CLI::App &command, TxRxOptions &options) {
    command.add_option("PORT", options.port, "Serial port")->required();
    const auto addByte = [&command](const std::string &name, int &byte, const std::string &what) {
        command.add_option(name, byte, what + ", 0-255 (decimal or 0x hex)")
            ->required()
            ->check(CLI::Range(0, 255));
    };
    addByte("CMD", options.command, "Command");
    addByte("SUB", options.subCommand, "Sub-command");
    for (std::size_t i = 0; i < options.data.size(); ++i)
        addByte("D" + std::to_string(i + 2), options.data[i], "Data byte");
}

}  // namespace

int RunCommandLine(int argc, char **argv) {
    const std::string decimalSeparator = AdoptUserLocale();

    CLI::App app{"Reads serial loggers through libkorvex_1.\n"
                 "Exit status: 0 all fine, 1 a port could not be opened or a logger gave no usable reply, "
                 "2 wrong command line.",
                 "korvex"};
    app.require_subcommand(1);

    ReadOptions readOptions;
    readOptions.count = 1;
    CLI::App *read = app.add_subcommand("read", "Read three channels of each logger once (one slot per port)");
    AddPortsAndChannels(*read, readOptions);

    ReadOptions watchOptions;
    watchOptions.timestampInText = true;
    CLI::App *watch = app.add_subcommand("watch", "Read repeatedly, one line per read with a timestamp, "
                                                  "until --count reads are done or Ctrl-C");
    AddPortsAndChannels(*watch, watchOptions);
    watch->add_option("--interval", watchOptions.intervalSeconds, "Seconds from the start of one read to the next")
        ->required()
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, kLongestIntervalSeconds));
    watch->add_option("--count", watchOptions.count, "Number of reads (default: until Ctrl-C)")
        ->check(CLI::PositiveNumber);

    std::string wakePort;
    CLI::App *wake = app.add_subcommand("wake", "Send the wake-up frame");
    wake->add_option("PORT", wakePort, "Serial port")->required();

    TxRxOptions txrxOptions;
    CLI::App *txrx = app.add_subcommand(
        "txrx", "Exchange one request frame; prints the result code and the reply bytes r0-r6 in hex");
    AddTxRxArguments(*txrx, txrxOptions);

    CLI::App *ports = app.add_subcommand("ports", "List the serial ports of this machine");
    CLI::App *version = app.add_subcommand("version", "Print the versions of korvex and the library");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
        std::cerr << "korvex: " << error.what() << "\n\n" << app.help();
        return kExitUsage;
    }

    if (read->parsed()) return RunReads(readOptions, decimalSeparator);
    if (watch->parsed()) {
        InstallStopHandlers();
        return RunReads(watchOptions, decimalSeparator);
    }
    if (wake->parsed()) return RunWake(wakePort);
    if (txrx->parsed()) return RunTxRx(txrxOptions);
    if (ports->parsed()) return RunPorts();
    if (version->parsed()) return RunVersion();
    return kExitUsage;
}

}  // namespace korvex::cli
