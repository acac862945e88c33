// The command line's wiring to CLI11: every command, option and argument,
// parsed into one Options; the rules across options follow in option_rules.cpp.
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>

#include "cli/collect_command_line.h"
#include "cli/mqtt_output.h"
#include "cli/numbers.h"
#include "cli/option_wiring.h"
#include "cli/alarm_output.h"
#include "cli/serve_output.h"
#include "cli/site_options.h"
#include "cli/store_command_line.h"
#include "cli/store_output.h"
#include "ports/serial_ports.h"

namespace korvex::cli {
namespace {

using reader::OutputFormat;

using site::kLongestIntervalSeconds;

// Must name every subcommand that ParseOptions registers, including those added by
// AddStoreCommands and AddCollectCommand: RejectUnknownCommand turns away any other first word
// before CLI11 sees it. The array size changes with the list, since a size too large would leave
// empty names at the end.
constexpr std::array<std::string_view, 13> kCommands{"read",    "watch",   "serve",      "find",      "wake",
                                                     "txrx",    "ports",   "version",    "history",   "import",
                                                     "store-info", "collect", "check-site"};
// serve reads less often than a page could ask: values as fresh as a scrape.
constexpr double kServeIntervalSeconds = 10;

// No csv here, so `ports --format csv` is refused. AddChoice keeps a reference to the table, which
// therefore has to live as long as the parse.
const FormatNames kPortListFormats{{"text", OutputFormat::Text}, {"json", OutputFormat::Json}};

// With `siteAllowed`, the ports may come from --site FILE instead.
void AddPortsAndChannels(CLI::App &command, std::vector<std::string> &words, ReadOptions &options,
                         bool siteAllowed = false) {
    // Ports and channels share one positional list, because CLI11 cannot tell where the ports end.
    // The words are gathered as typed and split in the callback below.
    CLI::Option *portsAndChannels = command.add_option(
        "PORT", words,
        "PORT... [CH1 [CH2 [CH3]]]: serial ports (COM1, ttyUSB0, /dev/serial/by-id/..., "
        "tcp://HOST:PORT, rfc2217://HOST:PORT), then one to three "
        "channels by name (p, T,p, ACC X, ACC Y, ACC Z, RH, T,RH, T, Marker, AIN1, AIN2; any case) or code "
        "0-10; default p RH T")
        ->type_name("");
    // With --site allowed, PORT is optional for CLI11, and CheckOptionRules later decides whether
    // the ports that were found are enough. Without it, CLI11 itself insists on at least one word.
    if (siteAllowed)
        command.add_option("--site", options.siteFile,
                           "Loggers (names, ports, channels) and interval from the site FILE (see korvex check-site); "
                           "ports, channels and --interval given on the command line win")
            ->type_name("FILE");
    else portsAndChannels->required();
    // Runs during the parse, once the words of this command are complete, and only when the
    // command was used. It holds references, so `words` and `options` must outlive the parse. The
    // exception of SplitPortsAndChannels becomes a ValidationError, which ParseOptions catches as
    // a ParseError and reports as wrong usage.
    command.callback([&words, &options] {
        if (words.empty()) return;  // the ports come from the site file
        try {
            options.target = SplitPortsAndChannels(words, ports::LooksLikePort);
        } catch (const std::invalid_argument &error) {
            throw CLI::ValidationError(error.what());
        }
    });
    AddChoice(command, "--format", kRecordFormats, options.format,
              "Output: text (locale's decimal separator), csv or json; default text");
    command.add_option("--output", options.outputPath,
                       "Append to FILE (created if missing; the csv header only when it is empty) "
                       "instead of writing to standard output")
        ->type_name("FILE");
}

// Shared by watch and serve. A typed value overwrites what intervalSeconds held, so the field
// alone does not tell a default from a given value; ParseOptions asks CLI11 for that and records
// it in intervalGiven.
CLI::Option *AddInterval(CLI::App &command, ReadOptions &options, const std::string &help) {
    return AddParsedOption(
               command, "--interval",
               [&options](const std::string &word) {
                   options.intervalSeconds = ParseSeconds("--interval", word, kLongestIntervalSeconds);
               },
               help)
        ->type_name("SECONDS");
}

void AddWatchOptions(CLI::App &watch, ReadOptions &options) {
    AddInterval(watch, options, "Seconds from the start of one read to the next (required unless the site file has one)");
    // Without --count the field keeps the 0 set in ParseOptions, which stands for reading until
    // Ctrl-C. A typed 0 is refused by ParseCount.
    AddParsedOption(
        watch, "--count", [&options](const std::string &word) { options.count = ParseCount("--count", word); },
        "Number of reads (default: until Ctrl-C)")
        ->type_name("N");
    AddMqttOptions(watch, options.mqtt);
    AddStoreOptions(watch, options.store,
                    "Also record every read into the store FILE (SQLite; created if missing), one transaction per "
                    "read");
    AddAlarmOptions(watch, options.onAlarm);
}

// Positional arguments are filled in the order they are added here, so reordering these calls
// would change the meaning of a command line.
void AddTxRxArguments(CLI::App &command, TxRxOptions &options) {
    command.add_option("PORT", options.port, "Serial port")->required();
    // The inner callback runs only during the parse, long after this lambda has returned. It
    // therefore copies `name`, which may be a temporary, but refers to `byte`, the field in
    // TxRxOptions where the value has to arrive.
    const auto addByte = [&command](const std::string &name, int &byte, const std::string &what) {
        AddParsedOption(
            command, name, [&byte, name](const std::string &word) { byte = ParseByte(name, word); },
            what + ", 0-255 (decimal or 0x hex)")
            ->required();
    };
    addByte("CMD", options.command, "Command");
    addByte("SUB", options.subCommand, "Sub-command");
    // Names start at D2 because CMD and SUB take the first two places: data[0] is D2, data[1] is
    // D3.
    for (std::size_t i = 0; i < options.data.size(); ++i)
        addByte("D" + std::to_string(i + 2), options.data[i], "Data byte");
}

// A first word that is no command: say which command it might have meant.
void RejectUnknownCommand(int argc, char **argv) {
    // No word at all, or a first word that starts with a dash, is left to CLI11 and to the checks
    // at the end of ParseOptions.
    if (argc < 2 || argv[1][0] == '-') return;
    const std::string_view word = argv[1];
    if (std::ranges::find(kCommands, word) != kCommands.end()) return;
    std::string message = "unknown command \"" + std::string(word) + "\"";
    // "wach" is one edit from "watch" and gets the hint; a word more than two edits from each
    // command gets the message alone.
    if (const auto nearest = NearestName(word, kCommands)) message += "; did you mean " + std::string(*nearest) + "?";
    throw UsageError(message);
}

}  // namespace

// Builds the CLI11 commands, parses, and gathers the result in one Options. The order after the
// parse matters: choose the command, move its read options over, note what was typed, apply the
// site file, and only then check the rules. Help returns early, before any of this; mistakes leave
// as UsageError.
Options ParseOptions(int argc, char **argv) {
    RejectUnknownCommand(argc, argv);

    CLI::App app{"Reads serial loggers through libkorvex_1.\n"
                 "Exit status: 0 all fine, 1 a port could not be opened, a logger gave no usable reply or the "
                 "output could not be written, 2 wrong command line, 130/143 interrupted while opening.",
                 "korvex"};
    // Zero subcommands are allowed so that `korvex --version` works alone and a missing command
    // gets the message written further down. The upper limit of one means that at most one of the
    // moves into options.read takes place.
    app.require_subcommand(0, 1);
    bool showVersion = false;
    app.add_flag("--version", showVersion, "Print the versions of korvex and the library");

    // The callbacks refer to these lists and to the ReadOptions below, so they must stay in place
    // until app.parse has returned. Each command has its own ReadOptions, because their defaults
    // differ and would otherwise overwrite one another.
    std::vector<std::string> readWords, watchWords, serveWords;  // ports and channels as given
    ReadOptions readOptions;
    CLI::App *read = app.add_subcommand("read", "Read the channels of each logger once, all loggers at once");
    AddPortsAndChannels(*read, readWords, readOptions);

    ReadOptions watchOptions;
    watchOptions.watching = true;
    watchOptions.count = 0;
    CLI::App *watch = app.add_subcommand(
        "watch", "Read repeatedly, one line per logger and read with a timestamp, until --count reads are done "
                 "or Ctrl-C; ports that fail are opened again at every read until they answer");
    AddPortsAndChannels(*watch, watchWords, watchOptions, true);
    AddWatchOptions(*watch, watchOptions);

    ReadOptions serveOptions;
    serveOptions.watching = true;
    serveOptions.count = 0;
    serveOptions.intervalSeconds = kServeIntervalSeconds;
    // Must come before AddServeOptions, which is handed the contained object by dereferencing this
    // optional.
    serveOptions.serve.emplace();
    CLI::App *serve = app.add_subcommand(
        "serve", "Read like watch and serve the readings over HTTP: a live page, a JSON API, Server-Sent Events "
                 "and Prometheus metrics; records go to --output only. Without ports, serve shows the loggers of "
                 "--store instead, grouped by site");
    AddPortsAndChannels(*serve, serveWords, serveOptions, true);
    AddInterval(*serve, serveOptions, "Seconds from the start of one read to the next (default 10)");
    AddServeOptions(*serve, *serveOptions.serve);
    AddStoreOptions(*serve, serveOptions.store,
                    "With ports: also record every read into the store FILE (SQLite; created if missing). Without "
                    "ports: show the loggers of a store that another program writes, read-only: a SQLite FILE or "
                    "postgresql://[USER@]HOST[:PORT]/DATABASE (korvex collect's; the password from "
                    "--store-password-file, PGPASSWORD or PGPASSFILE)");
    AddStorePasswordFile(*serve, serveOptions.store.passwordFile);
    AddAlarmOptions(*serve, serveOptions.onAlarm);

    Options options;
    CLI::App *find = app.add_subcommand(
        "find", "Send the preparatory request to the given ports (or with --all to every port that ports lists "
                "and no process holds) and tell on which a logger answers");
    find->add_option("PORT", options.find.ports, "Serial ports to try, local or tcp://, rfc2217://")->type_name("");
    find->add_flag("--all", options.find.all, "Try every serial port of this machine");

    CLI::App *wake = app.add_subcommand("wake", "Send the wake-up frame");
    wake->add_option("PORT", options.port, "Serial port")->required();

    CLI::App *txrx = app.add_subcommand(
        "txrx", "Exchange one request frame; prints the result code and the reply bytes r0-r6 in hex");
    AddTxRxArguments(*txrx, options.txrx);

    CLI::App *ports = app.add_subcommand(
        "ports", "List the serial ports of this machine in number order, with driver, USB id, serial number, "
                 "description, stable names and whether a process holds the port");
    AddChoice(*ports, "--format", kPortListFormats, options.portsFormat,
              "Output: text or json (one object per port and line); default text");
    CLI::App *version = app.add_subcommand("version", "Print the versions of korvex and the library");
    CLI::App *checkSite = app.add_subcommand(
        "check-site", "Check a site file and tell every mistake in it with its line and column (exit status 2), "
                      "or that it is good");
    checkSite->add_option("FILE", options.siteFile, "The site file (TOML)")->required();
    // Kept in `options` because the parse writes into them, and because they are asked below
    // whether one of their commands was used.
    options.storeCommands = AddStoreCommands(app);
    options.collectCommand = AddCollectCommand(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // CLI11 reports a request for help as an exception with exit code 0. app.exit writes the
        // text to the streams it is given, so it is caught in a string and left to the caller to
        // print.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            std::ostringstream help, unused;
            app.exit(error, help, unused);
            options.command = Command::Help;
            options.helpText = help.str();
            return options;
        }
        // get_subcommands lists the commands that were parsed, so the error can name the one it
        // belongs to, such as "korvex watch"; without one it names korvex alone.
        const CLI::App *failed = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
        throw UsageError(error.what(), failed ? "korvex " + failed->get_name() : "korvex");
    }

    const std::pair<const CLI::App *, Command> commands[] = {
        {read, Command::Read}, {watch, Command::Watch}, {serve, Command::Serve},     {find, Command::Find},
        {wake, Command::Wake}, {txrx, Command::TxRx},   {ports, Command::Ports},     {version, Command::Version},
        {checkSite, Command::CheckSite},
    };
    // Finds the command among those registered here; the store and collect commands answer for
    // themselves. --version counts only when no command was used, so `korvex --version ports`
    // lists the ports.
    const auto parsed = std::ranges::find_if(commands, [](const auto &command) { return command.first->parsed(); });
    if (parsed != std::end(commands)) options.command = parsed->second;
    else if (StoreCommandParsed(*options.storeCommands)) options.command = Command::Store;
    else if (CollectCommandParsed(*options.collectCommand)) options.command = Command::Collect;
    else if (showVersion) options.command = Command::Version;
    else throw UsageError("a command is required: read, watch, serve, find, wake, txrx, ports, version, history, "
                          "import, store-info, collect or check-site");
    // Moved only now, because the option callbacks wrote into the originals during the parse. For
    // a command that reads no loggers options.read keeps its defaults.
    if (read->parsed()) options.read = std::move(readOptions);
    if (watch->parsed()) options.read = std::move(watchOptions);
    if (serve->parsed()) options.read = std::move(serveOptions);
    // Null for the commands without --interval, read among them: CLI11's count throws for an
    // option the command does not have.
    const CLI::App *reading = watch->parsed() ? watch : serve->parsed() ? serve : nullptr;
    options.read.intervalGiven = reading != nullptr && reading->count("--interval") > 0;
    // Must be noted before ApplySite, after which ports taken from the site file could not be told
    // from typed ones.
    options.read.portsGiven = !options.read.target.ports.empty();
    bool siteInterval = false;
    // Whether the file gives an interval is kept apart, since intervalSeconds always holds some
    // number and cannot show where it came from. The text that was loaded travels along with the
    // options.
    if (!options.read.siteFile.empty()) {
        const site::SiteCheck loaded = LoadSite(options.read.siteFile);
        siteInterval = loaded.site.intervalSeconds.has_value();
        ApplySite(loaded.site, options.read);
        options.read.siteText = loaded.text;
    }
    // Only watch needs this check, as serve starts with a default of 10 seconds. It waits for the
    // site file, which may supply the interval.
    if (watch->parsed() && !options.read.intervalGiven && !siteInterval)
        throw UsageError("--interval is required, unless the site file gives an interval", "korvex watch");
    // Comes last because the rules look at the ports in force: `korvex watch --site FILE` without
    // a PORT has none until ApplySite has run.
    CheckOptionRules(options);
    return options;
}

}  // namespace korvex::cli
