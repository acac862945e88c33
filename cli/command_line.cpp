#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <array>
#include <clocale>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "cli/channels.h"
#include "korvex_1.h"
#include "cli/mqtt_output.h"
#include "cli/numbers.h"
#include "reader/output_file.h"
#include "cli/platform.h"
#include "reader/reader.h"
#include "reader/reader_platform.h"
#include "reader/record_format.h"
#include "reader/result_text.h"

namespace korvex::cli {
namespace {

using Clock = std::chrono::steady_clock;
using reader::Output;
using reader::OutputFormat;
using reader::PortEvent;
using reader::Reader;
using reader::Record;

constexpr double kLongestIntervalSeconds = 24 * 60 * 60;
// How often a waiting watch looks for Ctrl-C.
constexpr std::chrono::milliseconds kStopPollInterval{100};

constexpr std::array<std::string_view, 7> kCommands{"read", "watch", "find", "wake", "txrx", "ports", "version"};

using FormatNames = std::map<std::string, OutputFormat>;
const FormatNames kRecordFormats{{"text", OutputFormat::Text}, {"csv", OutputFormat::Csv}, {"json", OutputFormat::Json}};
const FormatNames kPortListFormats{{"text", OutputFormat::Text}, {"json", OutputFormat::Json}};

struct ReadOptions {
    std::vector<std::string> words;  // ports and channels as given
    PortsAndChannels target;
    OutputFormat format = OutputFormat::Text;
    std::string outputPath;  // empty: standard output
    double intervalSeconds = 0;
    unsigned count = 1;
    bool watching = false;  // timestamps on text lines and error lines, reconnects
    MqttOptions mqtt;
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

// stderr is unbuffered: each line goes out whole and at once.
void ReportLine(const std::string &line) { std::fputs((line + '\n').c_str(), stderr); }

int ReportOutputFailure(const Output &output) {
    ReportLine("korvex: cannot write output: " + output.Error());
    return kExitFailed;
}

std::string EventLine(const PortEvent &event, bool retrying) {
    switch (event.kind) {
        case PortEvent::Kind::Failed: return reader::ResultReport(event.port, event.error, event.result);
        case PortEvent::Kind::Lost:
            return reader::ResultReport(event.port, event.error, event.result) +
                   (retrying ? "; trying again at every read" : "");
        case PortEvent::Kind::Recovered: return event.port + ": answers again";
    }
    return {};
}

// A line about something happening now, such as the broker going away.
void ReportNow(const std::string &line) {
    ReportLine(reader::LocalTimestamp(std::chrono::system_clock::now()) + " korvex: " + line);
}

// Error lines of a watch carry the timestamp of the read they belong to.
void ReportEvents(const std::vector<PortEvent> &events, const ReadOptions &options, const std::string &timestamp) {
    const std::string prefix = options.watching ? timestamp + " " : "";
    for (const PortEvent &event : events) ReportLine(prefix + EventLine(event, options.watching));
}

// Writes a read's records; false when the output failed.
bool WriteRecords(Output &output, const std::vector<Record> &records, const ReadOptions &options,
                  const reader::TextStyle &style) {
    // On a terminal or pipe, text shows failures on stderr only; a file keeps them.
    const bool failuresInData = options.format != OutputFormat::Text || !options.outputPath.empty();
    std::string text;
    for (const Record &record : records)
        if (record.result == KORVEX_OK || failuresInData) text += reader::FormatRecord(options.format, record, style);
    return text.empty() || output.Write(text);
}

void WaitUntil(Clock::time_point when) {
    for (auto now = Clock::now(); now < when && !StopRequested(); now = Clock::now())
        std::this_thread::sleep_for(std::min<Clock::duration>(kStopPollInterval, when - now));
}

std::string Seconds(Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(duration).count());
    return text;
}

Output OpenOutput(const std::string &path) {
    return path.empty() ? Output::StandardOutput() : Output::AppendingTo(path);
}

int RunReads(const ReadOptions &options, const std::string &decimalSeparator) {
    Output output = Output::StandardOutput();
    try {
        output = OpenOutput(options.outputPath);
    } catch (const std::runtime_error &error) {
        ReportLine(std::string("korvex: cannot write output: ") + error.what());
        return kExitFailed;
    }
    std::unique_ptr<RecordPublisher> publisher;
    try {
        publisher = StartMqtt(options.mqtt, options.target.ports, options.target.channels, ReportNow);
    } catch (const std::runtime_error &error) {
        ReportLine(std::string("korvex: ") + error.what());
        return kExitFailed;
    }
    Reader loggers(options.target.ports, options.target.channels, {.reconnect = options.watching});
    // watch opens the ports before its first read, so that it can be
    // interrupted while they open; a single read opens and reads each port
    // in one go.
    bool allFine = true;
    if (options.watching) {
        const std::vector<PortEvent> openFailures = loggers.Open();
        ReportEvents(openFailures, options, reader::LocalTimestamp(std::chrono::system_clock::now()));
        if (StopRequested()) return InterruptedStatus();
        allFine = openFailures.empty();
    }
    if (!output.WriteHeader(options.format)) return ReportOutputFailure(output);

    const reader::TextStyle style{decimalSeparator, options.format != OutputFormat::Text || options.watching};
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.intervalSeconds));
    auto nextRead = Clock::now();
    for (unsigned done = 0; options.count == 0 || done < options.count; ++done) {
        WaitUntil(nextRead);
        if (StopRequested()) break;
        const auto started = Clock::now();
        const reader::ReadOutcome read = loggers.Read();
        const std::string &timestamp = read.records.front().timestamp;
        ReportEvents(read.events, options, timestamp);
        allFine = allFine && std::ranges::all_of(read.records, [](const Record &r) { return r.result == KORVEX_OK; });
        if (publisher)
            for (const Record &record : read.records) publisher->Publish(record);
        if (!WriteRecords(output, read.records, options, style)) {
            if (publisher) publisher->Finish();
            return ReportOutputFailure(output);
        }

        // Start to start on a fixed schedule; a read that overruns is told, and the next starts at once.
        nextRead += interval;
        if (const auto took = Clock::now() - started; options.watching && took > interval && interval.count() > 0) {
            ReportLine(timestamp + " korvex: the read took " + Seconds(took) + ", longer than the interval of " +
                       Seconds(interval));
            nextRead = Clock::now();
        }
    }
    if (publisher) allFine = publisher->Finish() && allFine;
    if (!output.Close()) return ReportOutputFailure(output);
    ReportEvents(loggers.Close(), options, reader::LocalTimestamp(std::chrono::system_clock::now()));
    return allFine ? kExitOk : kExitFailed;
}

int RunFind(const std::vector<std::string> &portNames, bool all) {
    std::vector<std::string> names = portNames;
    std::vector<std::string> leftAlone;
    if (all) {
        for (const SerialPort &port : ListSerialPorts()) {
            if (port.heldBy && !port.heldBy->empty()) {
                leftAlone.push_back(port.device + ": busy: held by process " + *port.heldBy + "; left alone");
                continue;
            }
            names.push_back(port.device);
        }
    }
    Reader loggers(names, {reader::kDefaultChannels.begin(), reader::kDefaultChannels.end()});
    loggers.Open();
    std::string found;
    for (const Record &record : loggers.Probe()) {
        if (record.result == KORVEX_OK) found += record.port + ": a logger answers\n";
        else ReportLine(reader::ResultReport(record.port, record.error, record.result));
    }
    for (const std::string &line : leftAlone) ReportLine(line);
    Output output = Output::StandardOutput();
    if (!output.Write(found)) return ReportOutputFailure(output);
    return found.empty() ? kExitFailed : kExitOk;
}

// Opens one port for a single request, reporting a failed open.
bool OpenOne(Reader &port) {
    const std::vector<PortEvent> failures = port.Open();
    for (const PortEvent &failure : failures) ReportLine(EventLine(failure, false));
    return failures.empty();
}

// A Reader's one port sits on slot 0.
constexpr std::int32_t kOnlySlot = 0;

int RunWake(const std::string &portName) {
    Reader port({portName}, {reader::kDefaultChannels.begin(), reader::kDefaultChannels.end()});
    if (!OpenOne(port)) return kExitFailed;
    const std::int32_t result = WakeUp(kOnlySlot);
    if (result == KORVEX_OK) return kExitOk;
    ReportLine(reader::ResultReport(portName, reader::LibraryCall::WakeUp, result));
    return kExitFailed;
}

std::string HexByte(std::uint8_t byte) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

int RunTxRx(const TxRxOptions &options) {
    Reader port({options.port}, {reader::kDefaultChannels.begin(), reader::kDefaultChannels.end()});
    if (!OpenOne(port)) return kExitFailed;
    reader::ReplyBytes r{};
    const auto &d = options.data;
    const std::int32_t result = TxRx(kOnlySlot, options.command, options.subCommand, d[0], d[1], d[2], d[3], d[4],
                                     &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6]);
    std::string line = std::to_string(result);
    const bool replyWritten = result == KORVEX_OK || result == KORVEX_STATUS_CLASS_001;
    if (replyWritten)
        for (const std::uint8_t byte : r) line += ' ' + HexByte(byte);
    Output output = Output::StandardOutput();
    if (!output.Write(line + '\n')) return ReportOutputFailure(output);
    if (result == KORVEX_OK) return kExitOk;
    ReportLine(reader::ResultReport(options.port, reader::LibraryCall::TxRx, result));
    return kExitFailed;
}

std::string PortLine(const SerialPort &port) {
    std::string line = port.device;
    for (const auto &[label, value] : {std::pair{"driver ", port.driver}, {"usb ", port.usbId},
                                       {"serial ", port.serialNumber}, {"", port.description}})
        if (!value.empty()) line += "  " + std::string(label) + value;
    if (port.heldBy) line += port.heldBy->empty() ? "  free" : "  busy: held by process " + *port.heldBy;
    for (const std::string &name : port.stableNames) line += "\n  " + name;
    return line + '\n';
}

std::string PortJson(const SerialPort &port) {
    std::string line = "{\"device\":" + reader::JsonString(port.device);
    for (const auto &[key, value] : {std::pair{"driver", port.driver}, {"usb_id", port.usbId},
                                     {"serial_number", port.serialNumber}, {"description", port.description}})
        line += std::string(",\"") + key + "\":" + (value.empty() ? "null" : reader::JsonString(value));
    line += ",\"stable_names\":[";
    for (std::size_t i = 0; i < port.stableNames.size(); ++i)
        line += (i > 0 ? "," : "") + reader::JsonString(port.stableNames[i]);
    const bool busy = port.heldBy && !port.heldBy->empty();
    line += "],\"busy\":" + std::string(!port.heldBy ? "null" : busy ? "true" : "false");
    line += ",\"held_by\":" + (busy ? reader::JsonString(*port.heldBy) : "null");
    return line + "}\n";
}

int RunPorts(OutputFormat format) {
    std::string text;
    for (const SerialPort &port : ListSerialPorts()) text += format == OutputFormat::Json ? PortJson(port) : PortLine(port);
    Output output = Output::StandardOutput();
    if (!output.Write(text)) return ReportOutputFailure(output);
    return kExitOk;
}

int RunVersion() {
    Output output = Output::StandardOutput();
    if (!output.Write("korvex " KORVEX_VERSION ", libkorvex_1 version " + std::to_string(GetDLLVersion()) + '\n'))
        return ReportOutputFailure(output);
    return kExitOk;
}

// An option whose value goes through one of our parsers, which say the range in words.
template <typename Parse>
CLI::Option *AddParsedOption(CLI::App &command, const std::string &name, Parse parse, const std::string &help) {
    return command.add_option_function<std::string>(
        name,
        [parse](const std::string &word) {
            try {
                parse(word);
            } catch (const std::invalid_argument &error) {
                throw CLI::ValidationError(error.what());
            }
        },
        help);
}

void AddFormat(CLI::App &command, const FormatNames &names, OutputFormat &format, const std::string &help) {
    std::string typeName;
    for (const auto &[name, value] : names) typeName += (typeName.empty() ? "" : "|") + name;
    command
        .add_option_function<std::string>(
            "--format", [&names, &format](const std::string &name) { format = names.at(name); }, help)
        ->transform(CLI::IsMember(names, CLI::ignore_case).description(""))
        ->type_name(typeName);
}

void AddPortsAndChannels(CLI::App &command, ReadOptions &options) {
    command.add_option(
        "PORT", options.words,
        "PORT... [CH1 [CH2 [CH3]]]: serial ports (COM1, ttyUSB0, /dev/serial/by-id/...), then one to three "
        "channels by name (p, T,p, ACC X, ACC Y, ACC Z, RH, T,RH, T, Marker, AIN1, AIN2; any case) or code "
        "0-10; default p RH T")
        ->required()
        ->type_name("");
    command.callback([&command, &options] {
        try {
            options.target = SplitPortsAndChannels(options.words, LooksLikePort);
        } catch (const std::invalid_argument &error) {
            throw CLI::ValidationError(error.what());
        }
        if (options.target.ports.size() > reader::kSlotCount)
            throw CLI::ValidationError("at most " + std::to_string(reader::kSlotCount) +
                                       " ports, one library slot each");
    });
    AddFormat(command, kRecordFormats, options.format, "Output: text (locale's decimal separator), csv or json; default text");
    command.add_option("--output", options.outputPath,
                       "Append to FILE (created if missing; the csv header only when it is empty) "
                       "instead of writing to standard output")
        ->type_name("FILE");
}

void AddTxRxArguments(CLI::App &command, TxRxOptions &options) {
    command.add_option("PORT", options.port, "Serial port")->required();
    const auto addByte = [&command](const std::string &name, int &byte, const std::string &what) {
        AddParsedOption(
            command, name, [&byte, name](const std::string &word) { byte = ParseByte(name, word); },
            what + ", 0-255 (decimal or 0x hex)")
            ->required();
    };
    addByte("CMD", options.command, "Command");
    addByte("SUB", options.subCommand, "Sub-command");
    for (std::size_t i = 0; i < options.data.size(); ++i)
        addByte("D" + std::to_string(i + 2), options.data[i], "Data byte");
}

void CheckMqtt(const ReadOptions &options) {
    try {
        CheckMqttOptions(options.mqtt, options.target.ports);
    } catch (const MqttUsageError &error) {
        throw CLI::ValidationError(error.what());
    }
}

// One line naming what is wrong, one pointing to the help.
int UsageError(const std::string &message, const std::string &helpCommand) {
    ReportLine("korvex: " + message);
    ReportLine("Try '" + helpCommand + " --help' for more.");
    return kExitUsage;
}

// A first word that is no command: say which command it might have meant.
std::optional<int> UnknownCommand(int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '-') return std::nullopt;
    const std::string_view word = argv[1];
    if (std::ranges::find(kCommands, word) != kCommands.end()) return std::nullopt;
    std::string message = "unknown command \"" + std::string(word) + "\"";
    if (const auto nearest = NearestName(word, kCommands)) message += "; did you mean " + std::string(*nearest) + "?";
    return UsageError(message, "korvex");
}

}  // namespace

int RunCommandLine(int argc, char **argv) {
    GuardStandardStreams();
    const std::string decimalSeparator = AdoptUserLocale();
    if (const auto status = UnknownCommand(argc, argv)) return *status;

    CLI::App app{"Reads serial loggers through libkorvex_1.\n"
                 "Exit status: 0 all fine, 1 a port could not be opened, a logger gave no usable reply or the "
                 "output could not be written, 2 wrong command line, 130/143 interrupted while opening.",
                 "korvex"};
    app.require_subcommand(0, 1);
    bool showVersion = false;
    app.add_flag("--version", showVersion, "Print the versions of korvex and the library");

    ReadOptions readOptions;
    CLI::App *read = app.add_subcommand("read", "Read the channels of each logger once, all loggers at once");
    AddPortsAndChannels(*read, readOptions);

    ReadOptions watchOptions;
    watchOptions.watching = true;
    watchOptions.count = 0;
    CLI::App *watch = app.add_subcommand(
        "watch", "Read repeatedly, one line per logger and read with a timestamp, until --count reads are done "
                 "or Ctrl-C; ports that fail are opened again at every read until they answer");
    AddPortsAndChannels(*watch, watchOptions);
    AddParsedOption(
        *watch, "--interval",
        [&watchOptions](const std::string &word) {
            watchOptions.intervalSeconds = ParseSeconds("--interval", word, kLongestIntervalSeconds);
        },
        "Seconds from the start of one read to the next")
        ->required()
        ->type_name("SECONDS");
    AddParsedOption(
        *watch, "--count",
        [&watchOptions](const std::string &word) { watchOptions.count = ParseCount("--count", word); },
        "Number of reads (default: until Ctrl-C)")
        ->type_name("N");
    AddMqttOptions(*watch, watchOptions.mqtt);

    std::vector<std::string> findPorts;
    bool findAll = false;
    CLI::App *find = app.add_subcommand(
        "find", "Send the preparatory request to the given ports (or with --all to every port that ports lists "
                "and no process holds) and tell on which a logger answers");
    find->add_option("PORT", findPorts, "Serial ports to try")->type_name("");
    find->add_flag("--all", findAll, "Try every serial port of this machine");

    std::string wakePort;
    CLI::App *wake = app.add_subcommand("wake", "Send the wake-up frame");
    wake->add_option("PORT", wakePort, "Serial port")->required();

    TxRxOptions txrxOptions;
    CLI::App *txrx = app.add_subcommand(
        "txrx", "Exchange one request frame; prints the result code and the reply bytes r0-r6 in hex");
    AddTxRxArguments(*txrx, txrxOptions);

    OutputFormat portsFormat = OutputFormat::Text;
    CLI::App *ports = app.add_subcommand(
        "ports", "List the serial ports of this machine in number order, with driver, USB id, serial number, "
                 "description, stable names and whether a process holds the port");
    AddFormat(*ports, kPortListFormats, portsFormat, "Output: text or json (one object per port and line); default text");
    CLI::App *version = app.add_subcommand("version", "Print the versions of korvex and the library");

    try {
        app.parse(argc, argv);
        if (find->parsed() && findPorts.empty() == !findAll)
            throw CLI::ValidationError("find takes ports or --all (one of the two)");
        if (watch->parsed()) CheckMqtt(watchOptions);
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            std::ostringstream help, unused;
            app.exit(error, help, unused);
            Output output = Output::StandardOutput();
            return output.Write(help.str()) ? kExitOk : ReportOutputFailure(output);
        }
        const CLI::App *failed = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
        return UsageError(error.what(), failed ? "korvex " + failed->get_name() : "korvex");
    }

    if (read->parsed()) return RunReads(readOptions, decimalSeparator);
    if (watch->parsed()) {
        InstallStopHandlers();
        return RunReads(watchOptions, decimalSeparator);
    }
    if (find->parsed()) return RunFind(findPorts, findAll);
    if (wake->parsed()) return RunWake(wakePort);
    if (txrx->parsed()) return RunTxRx(txrxOptions);
    if (ports->parsed()) return RunPorts(portsFormat);
    if (version->parsed() || showVersion) return RunVersion();
    return UsageError("a command is required: read, watch, find, wake, txrx, ports or version", "korvex");
}

}  // namespace korvex::cli
