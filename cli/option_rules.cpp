// The rules that concern more than one option, checked together once the
// command line is parsed.
#include <cstdlib>

#include "cli/mqtt_output.h"
#include "cli/option_wiring.h"
#include "cli/options.h"
#include "pgstore/store_url.h"
#include "reader/port_id.h"

namespace korvex::cli {
namespace {

// Throws UsageError naming the command when `kept` is false. Callers build the message even when
// the rule holds, so a message that reads an optional has to stand behind an if, as in the clash
// checks.
void Require(bool kept, const std::string &rule, const std::string &command) {
    if (!kept) throw UsageError(rule, "korvex " + command);
}

// Runs after ParseOptions has applied the site file, so `ports` holds the loggers from either
// source.
void CheckTarget(const ReadOptions &options, const std::string &command) {
    Require(!options.target.ports.empty(), "a serial port is required, or --site FILE with its loggers", command);
    Require(options.target.ports.size() <= reader::kSlotCount,
            "at most " + std::to_string(reader::kSlotCount) + " ports, one library slot each", command);
}

// Alarms come from the site file only.
void CheckAlarmCommand(const ReadOptions &options, const std::string &command) {
    Require(options.onAlarm.program.empty() || !options.siteFile.empty(),
            "--on-alarm needs --site FILE with [[logger.alarm]] tables", command);
}

void CheckMqtt(const ReadOptions &options) {
    const MqttOptions &mqtt = options.mqtt;
    if (!mqtt.broker) return;
    const bool anyTlsFile = !mqtt.caFile.empty() || !mqtt.certFile.empty() || !mqtt.keyFile.empty();
    Require(!anyTlsFile || mqtt.broker->tls, "--mqtt-ca, --mqtt-cert and --mqtt-key need an mqtts:// URL", "watch");
    // Holds when both are given or neither is; one alone is refused.
    Require(mqtt.certFile.empty() == mqtt.keyFile.empty(), "--mqtt-cert and --mqtt-key go together", "watch");
    // Zero stands for an option not given, as ParseCount accepts nothing below 1.
    Require(mqtt.backlogRate == 0 || !options.store.file.empty(),
            "--mqtt-backlog-rate needs --store: without a store no backlog is kept", "watch");
    // The file is not read here: being named is enough, as is an environment variable that is set
    // at all.
    const bool password = !mqtt.passwordFile.empty() || std::getenv(mqtt::kPasswordVariable) != nullptr;
    Require(!password || !mqtt.broker->user.empty(),
            "a broker password needs a user name in the URL: mqtt://USER@HOST/PREFIX", "watch");
    // Ports with the same id would share one topic, where a subscriber looking at the topic could
    // not tell their readings apart.
    if (const std::optional<reader::PortIdClash> clash = reader::FindPortIdClash(options.target.ports))
        Require(false, "the ports " + clash->first + " and " + clash->second + " would both publish to .../" + clash->id,
                "watch");
}

// serve without ports shows a store that another program writes: it reads
// and writes nothing itself. A postgresql:// store is korvex collect's to write.
void CheckServedStore(const ReadOptions &options) {
    const StoreOptions &store = options.store;
    const bool postgres = pgstore::IsPostgresUrl(store.file);
    Require(store.passwordFile.empty() || postgres, "--store-password-file goes with a postgresql:// store", "serve");
    // The two modes of serve part here. With ports it reads loggers and may record them in a store
    // file, so the rules below do not apply; without ports it must have a store to show.
    if (!options.target.ports.empty()) {
        Require(!postgres,
                "serve shows a postgresql:// store without ports: korvex collect writes it, from the sites' "
                "korvex watch --mqtt",
                "serve");
        return;
    }
    Require(!store.file.empty(),
            "a serial port is required, or --site FILE with its loggers, or --store with a store to show", "serve");
    Require(!store.keepRaw && !store.keepRollups,
            "--keep-raw and --keep-rollups are for the store's writer; serve without ports only reads it", "serve");
    Require(options.outputPath.empty(), "--output needs ports: serve without ports reads no loggers", "serve");
}

void CheckServe(const ReadOptions &options) {
    // options.serve must be set; ParseOptions fills it in for serve before the parse.
    Require(options.serve->tlsCert.empty() == options.serve->tlsKey.empty(), "--tls-cert and --tls-key go together",
            "serve");
    // The page, the event stream and the metrics know a logger by its id.
    if (const std::optional<reader::PortIdClash> clash = reader::FindPortIdClash(options.target.ports))
        Require(false, "the ports " + clash->first + " and " + clash->second + " would both be shown as " + clash->id,
                "serve");
}

}  // namespace

// Last step of ParseOptions. The first broken rule throws, so one mistake is reported at a time. A
// command without a case has no rules across its options.
void CheckOptionRules(const Options &options) {
    switch (options.command) {
        case Command::Read: CheckTarget(options.read, "read"); break;
        case Command::Watch:
            CheckTarget(options.read, "watch");
            Require(!pgstore::IsPostgresUrl(options.read.store.file),
                    "--store takes a store file: " + std::string(kPostgresStoreReaders), "watch");
            CheckAlarmCommand(options.read, "watch");
            CheckMqtt(options.read);
            break;
        case Command::Serve:
            CheckServedStore(options.read);
            // serve may lack ports, which CheckTarget would refuse; with ports the limit of slots
            // holds as for read and watch.
            if (!options.read.target.ports.empty()) CheckTarget(options.read, "serve");
            CheckAlarmCommand(options.read, "serve");
            CheckServe(options.read);
            break;
        case Command::Find:
            // Equality here means that exactly one was given: ports together with --all compare
            // false with true, neither of them compares true with false, and both cases are
            // refused.
            Require(options.find.ports.empty() == options.find.all, "find takes ports or --all (one of the two)",
                    "find");
            break;
        default: break;
    }
}

}  // namespace korvex::cli
