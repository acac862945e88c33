// korvex collect: options, then batches from the broker into the store until stopped.
#include "cli/collect_command_line.h"

#include <CLI/CLI.hpp>

#include "cli/command_line.h"
#include "cli/mqtt_connection.h"
#include "cli/option_wiring.h"
#include "cli/platform.h"
#include "cli/report.h"
#include "collect/collector.h"
#include "collect/sinks.h"
#include "mqtt/batch_subscriber.h"
#include "pgstore/open_store.h"
#include "store/time_arguments.h"

namespace korvex::cli {

namespace {

// Unacknowledged messages the broker may send at once: the largest batch,
// one commit each.
constexpr int kDefaultBatch = 4000;
constexpr int kLargestBatch = 65535;

}  // namespace

// The parser writes into these fields through references, so the object has to stay at its address
// from the time the options are added until parsing is over.
struct CollectCommandLine {
    CLI::App *command = nullptr;
    MqttOptions mqtt;
    std::vector<std::string> topics;
    std::string store;
    std::string storePasswordFile;
    store::Retention retention;
    int batch = kDefaultBatch;
};

namespace {

// The suffix keeps this id apart from the plain default one. A broker closes the older of two
// connections that share a client id, so equal ids on one host would push each other out.
std::string DefaultCollectorId() { return mqtt::DefaultClientId() + "-collect"; }

void AddOptions(CLI::App &collect, CollectCommandLine &options) {
    AddMqttConnectionOptions(collect, options.mqtt,
                             "The broker to take readings from, QoS 1 with a persistent session; the levels "
                             "between PREFIX and a logger's id name its site",
                             "MQTT client id, fixed so that the broker keeps the session; default "
                             "korvex-<host name>-collect")
        ->required();
    collect.add_option("--topic", options.topics,
                       "Subscribe to this topic filter instead of PREFIX/#; repeatable (each under PREFIX)")
        ->type_name("FILTER");
    collect.add_option("--store", options.store,
                       "postgresql://[USER@]HOST[:PORT]/DATABASE (the password from --store-password-file, "
                       "PGPASSWORD or PGPASSFILE) or a SQLite store FILE; created or upgraded")
        ->required()
        ->type_name("URL|FILE");
    AddStorePasswordFile(collect, options.storePasswordFile);
    // Without this option or --keep-rollups, the retention keeps its initial values. The option's
    // name is passed along with the word to be parsed.
    AddParsedOption(
        collect, "--keep-raw",
        [&options](const std::string &word) { options.retention.keepRaw = store::ParseDuration("--keep-raw", word); },
        "Drop raw readings older than this, e.g. 90d (default: keep them)")
        ->type_name("DURATION");
    AddParsedOption(
        collect, "--keep-rollups",
        [&options](const std::string &word) {
            options.retention.keepRollups = store::ParseDuration("--keep-rollups", word);
        },
        "Drop 1-minute and 1-hour rollups older than this (default: keep them)")
        ->type_name("DURATION");
    // A batch of 0 or above 65535 is refused while parsing. The check's description is blanked so
    // that the help does not show the range beside N.
    collect.add_option("--batch", options.batch,
                       "Messages in one commit at most; the broker may have four batches in flight (MQTT 5's receive maximum); "
                       "default " + std::to_string(kDefaultBatch))
        ->type_name("N")
        ->check(CLI::Range(1, kLargestBatch).description(""));
}

// Turns the parsed options into what the subscriber needs. To be called after a successful parse
// only: the broker is dereferenced unchecked, which relies on its option being required.
mqtt::SubscriberSettings SubscriberSettings(const CollectCommandLine &options) {
    mqtt::SubscriberSettings settings;
    settings.broker = *options.mqtt.broker;
    settings.password = BrokerPasswordOf(options.mqtt);
    settings.tls = TlsFilesOf(options.mqtt);
    settings.clientId = options.mqtt.clientId.empty() ? DefaultCollectorId() : options.mqtt.clientId;
    const std::string &prefix = settings.broker.topicPrefix;
    // With the prefix "plants", the topic "north/#" becomes "plants/north/#". An empty prefix adds
    // no slash, since "/north/#" would be a different filter with an empty first level.
    for (const std::string &topic : options.topics) settings.topicFilters.push_back(prefix.empty() ? topic : prefix + '/' + topic);
    // Without --topic the filter covers all under the prefix, "plants/#", or "#" when there is no
    // prefix.
    if (settings.topicFilters.empty()) settings.topicFilters.push_back(prefix.empty() ? "#" : prefix + "/#");
    settings.batch = options.batch;
    return settings;
}

}  // namespace

// The options are made on the heap first, because the parser keeps references to them after this
// function returns. The caller has to hold the returned pointer until the command has been parsed
// and run.
std::shared_ptr<CollectCommandLine> AddCollectCommand(CLI::App &app) {
    auto options = std::make_shared<CollectCommandLine>();
    options->command = app.add_subcommand(
        "collect", "Take the readings that korvex watch --mqtt publishes at many sites from a broker and store each "
                   "once, in PostgreSQL or SQLite; a message is acknowledged only once its reading is committed");
    AddOptions(*options->command, *options);
    return options;
}

bool CollectCommandParsed(const CollectCommandLine &command) { return command.command->parsed(); }

// Opens the store before the subscriber runs, so that no message is taken while there is nowhere
// to commit it. The sink is declared before the collector, which works on it by reference, and is
// therefore destroyed after it.
int RunCollectCommand(const CollectCommandLine &options) {
    const std::optional<std::string> storePassword = pgstore::StorePassword(options.storePasswordFile);
    const mqtt::SubscriberSettings settings = SubscriberSettings(options);
    const std::unique_ptr<collect::ReadingSink> sink =
        collect::OpenSink({options.store, storePassword, options.retention});
    collect::Collector collector(*sink, settings.broker.topicPrefix, ReportNow);
    // In place before the subscriber starts, so that a stop during the run shows through
    // StopRequested and the totals below can still be printed.
    InstallStopHandlers();
    // Each batch is handed to the collector, and what Prepare returns goes back to the subscriber.
    // The lambda holds the collector by reference, which is enough because this call blocks until
    // the subscriber is done.
    mqtt::RunBatchSubscriber(
        settings, [&collector](std::vector<mqtt::Message> &&batch) { return collector.Prepare(batch); }, StopRequested,
        ReportNow);
    // Read after the subscriber has returned, so the totals cover the whole run.
    const collect::CollectCounts &counts = collector.Counts();
    ReportLine("korvex collect: " + std::to_string(counts.added) + " readings stored, " +
               std::to_string(counts.repeated) + " delivered again");
    // The text is empty when there is nothing to tell, and the line is then left out.
    if (const std::string rejected = collect::RejectedText(counts); !rejected.empty())
        ReportLine("korvex collect: " + rejected);
    return InterruptedStatus();
}

}  // namespace korvex::cli
