// The command line of history, import and store-info, and which of them runs.
#include "cli/store_command_line.h"

#include <CLI/CLI.hpp>

#include "cli/option_wiring.h"
#include "cli/store_commands.h"
#include "store/history_records.h"
#include "store/time_arguments.h"

namespace korvex::cli {

// Holds the parsed values and the subcommands that fill them. CLI11 writes through references into
// this object, so it must stay at one address and outlive the parsing; that is why
// AddStoreCommands makes it on the heap and hands out a shared_ptr.
struct StoreCommandLine {
    CLI::App *history = nullptr;
    CLI::App *import = nullptr;
    CLI::App *info = nullptr;
    HistoryRequest historyRequest;
    std::string importStore;
    std::vector<std::string> recordings;
    std::string infoStore;
};

namespace {

// Binds every option straight to `request`, which must therefore still exist when the command line
// is parsed. An option that is not given leaves the default of its field.
void AddHistory(CLI::App &history, HistoryRequest &request) {
    history.add_option("FILE", request.store, "The store, or postgresql://[USER@]HOST[:PORT]/DATABASE")->required()->type_name("");
    // Repeated --port options collect in one list.
    history.add_option("--port", request.query.ports, "Only this logger (port or stable id); repeatable")
        ->type_name("PORT");
    // The word is turned into a time while parsing, and the option's name goes along so that
    // ParseTime can name it in a complaint.
    AddParsedOption(
        history, "--from",
        [&request](const std::string &word) { request.query.from = store::ParseTime("--from", word); },
        "From this time on (local time unless an offset or Z is given)")
        ->type_name("TIME");
    // Together with --from this makes a half-open span: from 10:00 to 11:00 includes a reading at
    // 10:00 but not one at 11:00, so spans laid end to end repeat nothing.
    AddParsedOption(
        history, "--to", [&request](const std::string &word) { request.query.to = store::ParseTime("--to", word); },
        "Up to this time (not included)")
        ->type_name("TIME");
    // The help text takes the number of points from the store's constant, so it follows a change
    // of kDefaultMinimumPoints.
    AddChoice(history, "--resolution", store::ResolutionNames(), request.query.resolution,
              "raw readings, 1m or 1h rollups, or auto: the coarsest that gives at least " +
                  std::to_string(store::kDefaultMinimumPoints) + " points over the span; default auto");
    AddChoice(history, "--format", kRecordFormats, request.format, "Output: text, csv or json; default text");
    history.add_flag("--alarms", request.alarms,
                     "The alarms that fired and resolved in place of readings (--port, --from and --to apply)");
}

}  // namespace

// Keep the returned pointer until RunStoreCommand is done: the options in `app` refer into the
// object but do not own it.
std::shared_ptr<StoreCommandLine> AddStoreCommands(CLI::App &app) {
    auto commands = std::make_shared<StoreCommandLine>();
    commands->history = app.add_subcommand(
        "history", "Print what a store holds: raw readings as read prints them, or 1-minute or 1-hour rollups");
    AddHistory(*commands->history, commands->historyRequest);

    commands->import = app.add_subcommand(
        "import", "Add csv and json-lines recordings of korvex and korvex-monitor to a store; a reading stored "
                  "already is not added twice, and a broken line leaves its file out whole");
    commands->import->add_option("FILE", commands->importStore, "The store (created if missing)")
        ->required()
        ->type_name("")
        ->check(kStoreFileOnly);
    commands->import->add_option("RECORDING", commands->recordings, "csv or json-lines files")->required()->type_name("");

    commands->info = app.add_subcommand("store-info", "Print a store's loggers, spans, counts, size and retention");
    commands->info->add_option("FILE", commands->infoStore, "The store, or postgresql://[USER@]HOST[:PORT]/DATABASE")
        ->required()
        ->type_name("");
    return commands;
}

// Meaningful only after `app` has parsed the command line; before that no subcommand counts as
// parsed.
bool StoreCommandParsed(const StoreCommandLine &commands) {
    return commands.history->parsed() || commands.import->parsed() || commands.info->parsed();
}

// Call it only when StoreCommandParsed is true: store-info is the fallthrough, so with no command
// parsed it would run with an empty store name.
int RunStoreCommand(const StoreCommandLine &commands) {
    if (commands.history->parsed()) return RunHistory(commands.historyRequest);
    if (commands.import->parsed()) return RunImport(commands.importStore, commands.recordings);
    return RunStoreInfo(commands.infoStore);
}

}  // namespace korvex::cli
