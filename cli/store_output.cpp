#include "cli/store_output.h"

#include <CLI/CLI.hpp>

#include <map>

#include "cli/command_line.h"
#include "cli/report.h"
#include "cli/store_commands.h"
#include "store/history_records.h"
#include "store/time_arguments.h"

namespace korvex::cli {

namespace {

const std::map<std::string, reader::OutputFormat> kFormats{
    {"text", reader::OutputFormat::Text}, {"csv", reader::OutputFormat::Csv}, {"json", reader::OutputFormat::Json}};

class SqliteReadingStore : public ReadingStore {
public:
    explicit SqliteReadingStore(const StoreOptions &options)
        : store_(options.file, store::Store::Mode::Write, {options.keepRaw, options.keepRollups}) {}
    void Append(const std::vector<reader::Reading> &read) override { store_.Append(read); }

private:
    store::Store store_;
};

// An option whose value goes through one of our parsers.
template <typename Parse>
CLI::Option *AddParsed(CLI::App &command, const std::string &name, Parse parse, const std::string &help) {
    return command.add_option_function<std::string>(
        name,
        [parse, name](const std::string &word) {
            try {
                parse(word);
            } catch (const std::invalid_argument &error) {
                throw CLI::ValidationError(error.what());
            }
        },
        help);
}

template <typename Value>
void AddChoice(CLI::App &command, const std::string &name, const std::map<std::string, Value> &names, Value &value,
               const std::string &help) {
    std::string typeName;
    for (const auto &entry : names) typeName += (typeName.empty() ? "" : "|") + entry.first;
    command.add_option_function<std::string>(name, [&names, &value](const std::string &word) { value = names.at(word); },
                                             help)
        ->transform(CLI::IsMember(names, CLI::ignore_case).description(""))
        ->type_name(typeName);
}

int RunHistory(const HistoryRequest &request) {
    reader::Output output = reader::Output::StandardOutput();
    PrintHistory(request, output);
    output.Close();
    return kExitOk;
}

int RunImport(const std::string &storeFile, const std::vector<std::string> &recordings) {
    for (const ImportedFile &file : ImportRecordings(storeFile, recordings))
        ReportLine("korvex: " + file.recording + ": " + std::to_string(file.readings) + " new readings");
    return kExitOk;
}

int RunStoreInfo(const std::string &storeFile) {
    reader::Output output = reader::Output::StandardOutput();
    output.Write(StoreInfoText(storeFile));
    output.Close();
    return kExitOk;
}

}  // namespace

struct StoreCommandLine {
    CLI::App *history = nullptr;
    CLI::App *import = nullptr;
    CLI::App *info = nullptr;
    HistoryRequest historyRequest;
    std::string importStore;
    std::vector<std::string> recordings;
    std::string infoStore;
};

void AddStoreOptions(CLI::App &watch, StoreOptions &options) {
    CLI::Option *store = watch.add_option("--store", options.file,
                     "Also record every read into the store FILE (SQLite; created if missing), "
                     "one transaction per read")
        ->type_name("FILE");
    AddParsed(
        watch, "--keep-raw",
        [&options](const std::string &word) { options.keepRaw = store::ParseDuration("--keep-raw", word); },
        "Drop raw readings older than this from the store, e.g. 90d (default: keep them)")
        ->type_name("DURATION")
        ->needs(store);
    AddParsed(
        watch, "--keep-rollups",
        [&options](const std::string &word) { options.keepRollups = store::ParseDuration("--keep-rollups", word); },
        "Drop 1-minute and 1-hour rollups older than this (default: keep them)")
        ->type_name("DURATION")
        ->needs(store);
}

std::unique_ptr<ReadingStore> OpenStore(const StoreOptions &options) {
    if (options.file.empty()) return nullptr;
    return std::make_unique<SqliteReadingStore>(options);
}

std::shared_ptr<StoreCommandLine> AddStoreCommands(CLI::App &app) {
    auto commands = std::make_shared<StoreCommandLine>();
    HistoryRequest &request = commands->historyRequest;
    commands->history = app.add_subcommand(
        "history", "Print what a store holds: raw readings as read prints them, or 1-minute or 1-hour rollups");
    commands->history->add_option("FILE", request.store, "The store")->required()->type_name("");
    commands->history->add_option("--port", request.query.ports, "Only this logger (port or stable id); repeatable")
        ->type_name("PORT");
    AddParsed(
        *commands->history, "--from",
        [&request](const std::string &word) { request.query.from = store::ParseTime("--from", word); },
        "From this time on (local time unless an offset or Z is given)")
        ->type_name("TIME");
    AddParsed(
        *commands->history, "--to", [&request](const std::string &word) { request.query.to = store::ParseTime("--to", word); },
        "Up to this time (not included)")
        ->type_name("TIME");
    AddChoice(*commands->history, "--resolution", store::ResolutionNames(), request.query.resolution,
              "raw readings, 1m or 1h rollups, or auto: the coarsest that gives at least " +
                  std::to_string(store::kDefaultMinimumPoints) + " points over the span; default auto");
    AddChoice(*commands->history, "--format", kFormats, request.format, "Output: text, csv or json; default text");

    commands->import = app.add_subcommand(
        "import", "Add csv and json-lines recordings of korvex and korvex-monitor to a store; a reading stored "
                  "already is not added twice, and a broken line leaves its file out whole");
    commands->import->add_option("FILE", commands->importStore, "The store (created if missing)")->required()->type_name("");
    commands->import->add_option("RECORDING", commands->recordings, "csv or json-lines files")->required()->type_name("");

    commands->info = app.add_subcommand("store-info", "Print a store's loggers, spans, counts, size and retention");
    commands->info->add_option("FILE", commands->infoStore, "The store")->required()->type_name("");
    return commands;
}

bool StoreCommandParsed(const StoreCommandLine &commands) {
    return commands.history->parsed() || commands.import->parsed() || commands.info->parsed();
}

int RunStoreCommand(const StoreCommandLine &commands) {
    if (commands.history->parsed()) return RunHistory(commands.historyRequest);
    if (commands.import->parsed()) return RunImport(commands.importStore, commands.recordings);
    return RunStoreInfo(commands.infoStore);
}

}  // namespace korvex::cli
