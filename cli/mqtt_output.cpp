/*
 * Registers the MQTT options of the command line and carries readings and alarm states from a
 * watch to a broker. StartMqtt turns the parsed options into publisher settings, builds the
 * publisher and waits a bounded time for the first connection before handing it out. From then on
 * a read becomes messages through Messages, which go with their outbox ids to Publish. Alarm
 * states and discovery configs pass through the same mqtt::Publisher, and Finish stops it and
 * tells what was left. The broker address and the client id are fixed at the start; a reload
 * changes ports, channels, names and rules.
 */
#include "cli/mqtt_output.h"

#include "cli/mqtt_connection.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>

#include "alarm/alarm_json.h"
#include "cli/numbers.h"
#include "cli/option_wiring.h"
#include "cli/store_output.h"
#include "mqtt/discovery.h"
#include "mqtt/mqtt_publisher.h"
#include "reader/port_id.h"
#include "reader/record_format.h"

namespace korvex::cli {
namespace {

using namespace std::chrono_literals;

// Long enough to hear from a broker on the network at start.
constexpr std::chrono::milliseconds kFirstConnectionWait = 5s;
// How long a stopping watch waits for unsent readings.
constexpr std::chrono::milliseconds kDrainTime = 5s;
// The default queue: a day of readings at one a minute, per logger.
constexpr std::size_t kReadingsPerLoggerAndDay = 24 * 60;

// The topic level of each port.
std::map<std::string, std::string> PortIds(const std::vector<std::string> &ports) {
    // Keyed by port, so a port listed twice yields one entry, and iteration follows the sorted
    // port names, not the order given. Two ports with the same id are not caught here; CheckMqtt
    // refuses them for the ports a watch starts with.
    std::map<std::string, std::string> ids;
    for (const std::string &port : ports) ids.emplace(port, reader::PortId(port));
    return ids;
}

// An empty string means the option was not given. It becomes no path at all, so that
// BrokerPassword is not asked to read a file without a name.
std::optional<std::filesystem::path> PasswordFile(const MqttOptions &options) {
    if (options.passwordFile.empty()) return std::nullopt;
    return options.passwordFile;
}

// Home Assistant's discovery configs of every port: each channel a sensor.
std::vector<mqtt::Message> DiscoveryConfigs(const mqtt::BrokerAddress &broker, const std::string &clientId,
                                            const std::vector<std::string> &ports, const reader::Channels &channels,
                                            const std::map<std::string, std::string> &names) {
    std::vector<mqtt::Message> configs;
    for (const auto &[port, id] : PortIds(ports)) {
        // A port without an entry in `names` passes an empty device name. The view points into
        // `names`, which outlives the loop, so nothing is copied.
        const auto name = names.find(port);
        const std::string_view deviceName = name != names.end() ? std::string_view(name->second) : "";
        for (mqtt::Message &config : mqtt::DiscoveryConfigs(broker, clientId, id, channels, deviceName))
            configs.push_back(std::move(config));
    }
    return configs;
}

// `configs` and, for each of `before` no longer among them, an empty
// retained payload, with which Home Assistant forgets that sensor.
std::vector<mqtt::Message> WithdrawingTheRest(std::vector<mqtt::Message> configs,
                                              const std::vector<mqtt::Message> &before) {
    // Only the first `kept` entries are searched: the configs passed in, not the withdrawals added
    // behind them. With configs for topics b and c and `before` holding a and b, the result is b,
    // c and an empty a. The iterators are taken anew for each old message because push_back may
    // move the vector's storage.
    const std::size_t kept = configs.size();
    for (const mqtt::Message &old : before)
        if (std::none_of(configs.begin(), configs.begin() + static_cast<std::ptrdiff_t>(kept),
                         [&old](const mqtt::Message &config) { return config.topic == old.topic; }))
            configs.push_back({old.topic, ""});
    return configs;
}

// Needs options.broker to be set, which StartMqtt checks first. The client id is settled before
// the announcements, because the discovery configs are built with it. A password file that cannot
// be read ends the start here, before the publisher exists.
mqtt::PublisherSettings Settings(const MqttOptions &options, const std::vector<std::string> &ports,
                                 const reader::Channels &channels, const std::map<std::string, std::string> &names,
                                 ReadingStore *store) {
    mqtt::PublisherSettings settings;
    settings.broker = *options.broker;
    settings.tls = TlsFilesOf(options);
    settings.password = BrokerPasswordOf(options);
    settings.clientId = options.clientId.empty() ? mqtt::DefaultClientId() : options.clientId;
    settings.retainReadings = options.retain;
    // Zero means that --mqtt-queue was not given, as ParseCount refuses a typed 0. Three ports
    // then get room for 24 * 60 * 3 = 4320 readings.
    settings.queueCapacity = options.queueSize > 0 ? options.queueSize : kReadingsPerLoggerAndDay * ports.size();
    // Without a store no outbox is set, and Finish then counts unsent readings as lost.
    if (store) settings.outbox = store->OpenOutbox();
    // Without --mqtt-backlog-rate the field keeps the value that PublisherSettings gives it.
    if (options.backlogRate > 0) settings.backlogRate = static_cast<double>(options.backlogRate);
    if (options.discovery) settings.announcements = DiscoveryConfigs(settings.broker, settings.clientId, ports, channels, names);
    return settings;
}

// Binds the RecordPublisher interface to one mqtt::Publisher. It keeps its own copies of the
// address, the client id and the configs last announced, because the settings are moved into the
// publisher while a reload needs these values again.
class MqttPublisher : public RecordPublisher {
public:
    // Members are initialized in the order of their declaration, and publisher_ stands last: the
    // others copy from `settings` before it is moved away. Declaring publisher_ earlier would
    // leave the members after it reading moved-from settings.
    MqttPublisher(mqtt::PublisherSettings settings, bool discovery,
                  const std::function<void(const std::string &)> &report)
        : broker_(mqtt::BrokerName(settings.broker)),
          address_(settings.broker),
          clientId_(settings.clientId),
          discovery_(discovery),
          announced_(settings.announcements),
          report_(report),
          outbox_(settings.outbox),
          publisher_(std::move(settings), report) {}

    // Throws when the broker refuses us: such a set-up never gets better by waiting.
    void Connect() {
        // An unreachable broker is reported and the watch starts anyway, since readings can queue.
        // A refusal throws out of StartMqtt, whose unique_ptr then destroys the publisher.
        const mqtt::FirstConnection first = publisher_.AwaitFirstConnection(kFirstConnectionWait);
        switch (first.outcome) {
            case mqtt::FirstConnection::Outcome::Connected: return;
            case mqtt::FirstConnection::Outcome::Refused: throw std::runtime_error(broker_ + ": " + first.reason);
            case mqtt::FirstConnection::Outcome::Unreachable:
                report_(broker_ + ": " + first.reason + "; readings are kept until it is back");
        }
    }

    // Yields one message per reading, in the order given, which Publish relies on to match each
    // message with its outbox id. It queues nothing, so the messages can be recorded in the store,
    // and their ids learned, before they are published.
    std::vector<mqtt::Message> Messages(const std::vector<reader::Reading> &read) const override {
        std::vector<mqtt::Message> messages;
        for (const reader::Reading &reading : read) {
            // The format is json here whatever --format chooses for the local output.
            std::string line = reader::FormatReading(reader::OutputFormat::Json, reading);
            line.pop_back();  // the newline that ends it
            messages.push_back({publisher_.ReadingTopic(reading.portId), std::move(line)});
        }
        return messages;
    }

    // messages[i] belongs to keptAs[i], and a message without an id goes out with 0. With keptAs
    // {41, 42} and three messages the ids are 41, 42 and 0; without a store each message gets 0.
    void Publish(std::vector<mqtt::Message> messages, const std::vector<std::int64_t> &keptAs) override {
        for (std::size_t i = 0; i < messages.size(); ++i)
            publisher_.Publish(std::move(messages[i]), i < keptAs.size() ? keptAs[i] : 0);
    }

    // The state retained as ON or OFF, its details beside it as json.
    void PublishAlarm(const alarm::Status &status) override {
        const std::string topic = mqtt::AlarmTopic(address_, status.key.portId, status.key.rule);
        // Any state but Firing counts as OFF. State and details are two separate messages, so a
        // subscriber can briefly see the new state beside the old details.
        const bool firing = status.state == alarm::State::Firing;
        publisher_.Publish({topic, std::string(firing ? mqtt::kAlarmOn : mqtt::kAlarmOff), true});
        publisher_.Publish({topic + "/attributes", alarm::StatusJson(status).dump(), true});
    }

    // Retained through the queue rather than announced at each connect, so
    // that a reload's rules replace those of the start for good.
    void AnnounceAlarms(const std::vector<alarm::Rule> &rules, const std::vector<alarm::RuleKey> &gone) override {
        // Without discovery nothing is sent at all, neither new configs nor the emptying of topics
        // for the rules in `gone`.
        if (!discovery_) return;
        // keys[i] must belong to rules[i]: the loop indexes both lists side by side and counts on
        // KeysOf keeping their length and order.
        const std::vector<alarm::RuleKey> keys = alarm::KeysOf(rules);
        for (std::size_t i = 0; i < rules.size(); ++i)
            publisher_.Publish(mqtt::AlarmDiscoveryConfig(address_, clientId_, keys[i].portId, keys[i].rule,
                                                          alarm::RuleTitle(rules[i]), rules[i].name));
        // An empty retained message removes what the broker kept.
        for (const alarm::RuleKey &key : gone) {
            // A rule that is gone has three retained topics to clear: its discovery config, its
            // state and its attributes. The clearing comes after the announcements, so `gone` must
            // not name a rule that is still in `rules`, or that rule's state would be emptied.
            const std::string state = mqtt::AlarmTopic(address_, key.portId, key.rule);
            for (std::string topic : {mqtt::AlarmDiscoveryTopic(clientId_, key.portId, key.rule), state,
                                      state + "/attributes"})
                publisher_.Publish({std::move(topic), "", true});
        }
    }

    void Follow(const std::vector<std::string> &ports, const reader::Channels &channels,
                const std::map<std::string, std::string> &names) override {
        if (!discovery_) return;
        std::vector<mqtt::Message> configs = DiscoveryConfigs(address_, clientId_, ports, channels, names);
        // The new configs are compared with those in force before announced_ is replaced; the
        // other way round nothing would be withdrawn. announced_ takes the configs alone, so a
        // sensor withdrawn at this reload is not withdrawn again at the next. When the ports go
        // from A and B to B and C, the configs of B and C go out and those of A are emptied.
        publisher_.Announce(WithdrawingTheRest(configs, announced_));
        announced_ = std::move(configs);
    }

    bool Finish() override {
        // Stop comes first, so that readings acknowledged within the drain time are not counted as
        // left over. With an outbox its result is not used, because what counts is what the store
        // still holds. Without one, a single unsent reading makes the result false.
        const std::size_t unsent = publisher_.Stop(kDrainTime);
        if (outbox_) return FinishKept();
        if (unsent > 0) report_(broker_ + ": " + std::to_string(unsent) + " readings were still unsent at the end");
        return unsent == 0;
    }

private:
    // The store keeps whatever the broker has not acknowledged: not lost, but told.
    bool FinishKept() {
        // A backlog still counts as success, because the next run sends it. When the count fails,
        // nothing can be said about what is left, so the problem is reported and the result is
        // false.
        try {
            if (const std::int64_t kept = outbox_->Count(); kept > 0)
                report_(broker_ + ": " + std::to_string(kept) +
                        " readings not yet acknowledged stay in the store and go out on the next start");
            return true;
        } catch (const std::exception &problem) {
            report_(broker_ + ": the store's outbox cannot be counted: " + problem.what());
            return false;
        }
    }

    const std::string broker_;
    const mqtt::BrokerAddress address_;
    const std::string clientId_;
    const bool discovery_;
    std::vector<mqtt::Message> announced_;  // the discovery configs in force
    const std::function<void(const std::string &)> report_;
    const std::shared_ptr<mqtt::Outbox> outbox_;  // nothing without a store
    // Declared last and therefore destroyed first, while the members above still exist.
    mqtt::Publisher publisher_;
};

}  // namespace

CLI::Option *AddMqttConnectionOptions(CLI::App &command, MqttOptions &options, const std::string &urlHelp,
                                      const std::string &clientIdHelp) {
    // The URL is parsed while CLI11 reads the command line, and BadBrokerUrl becomes a
    // ValidationError so that it is reported like other wrong options. From then on a set
    // options.broker is the sign that --mqtt was given. The callback holds a reference, so
    // `options` must outlive the parse.
    CLI::Option *mqtt = command
                            .add_option_function<std::string>(
                                "--mqtt",
                                [&options](const std::string &url) {
                                    try {
                                        options.broker = mqtt::ParseBrokerUrl(url);
                                    } catch (const mqtt::BadBrokerUrl &error) {
                                        throw CLI::ValidationError("--mqtt", error.what());
                                    }
                                },
                                urlHelp)
                            ->type_name("mqtt[s]://[USER@]HOST[:PORT]/PREFIX");
    // Each file must exist when the command line is parsed, and the option is refused without
    // --mqtt. The emptied description keeps CLI11 from adding the validator's own text to the type
    // name in the help.
    const auto addFile = [&](const std::string &name, std::string &file, const std::string &help) {
        command.add_option(name, file, help)->type_name("FILE")->check(CLI::ExistingFile.description(""))->needs(mqtt);
    };
    addFile("--mqtt-password-file", options.passwordFile,
            std::string("Broker password: the first line of FILE (else the environment variable ") +
                mqtt::kPasswordVariable + "; never on the command line)");
    addFile("--mqtt-ca", options.caFile, "CA certificate(s) that signed the broker's (default: the system's)");
    addFile("--mqtt-cert", options.certFile, "Client certificate, with --mqtt-key");
    addFile("--mqtt-key", options.keyFile, "Key of the client certificate (not encrypted)");
    command.add_option("--mqtt-client-id", options.clientId, clientIdHelp)->type_name("ID")->needs(mqtt);
    return mqtt;
}

std::optional<std::string> BrokerPasswordOf(const MqttOptions &options) {
    return mqtt::BrokerPassword(PasswordFile(options));
}

mqtt::TlsFiles TlsFilesOf(const MqttOptions &options) { return {options.caFile, options.certFile, options.keyFile}; }

void AddMqttOptions(CLI::App &watch, MqttOptions &options) {
    CLI::Option *mqtt = AddMqttConnectionOptions(
        watch, options, "Also publish each read's json record, QoS 1, to PREFIX/<port-id> of a broker",
        "MQTT client id; default korvex-<host name>");
    watch.add_flag("--mqtt-retain", options.retain, "The broker keeps each logger's last reading")
        ->needs(mqtt);
    // ParseCount refuses 0, which leaves 0 free to mean that the option was not given. Settings
    // relies on this for the queue and the backlog rate, and CheckMqtt for the latter.
    AddParsedOption(
        watch, "--mqtt-queue",
        [&options](const std::string &word) { options.queueSize = ParseCount("--mqtt-queue", word); },
        "Readings kept while the broker is away; default 1440 per logger (a day at one a minute)")
        ->type_name("N")
        ->needs(mqtt);
    AddParsedOption(
        watch, "--mqtt-backlog-rate",
        [&options](const std::string &word) { options.backlogRate = ParseCount("--mqtt-backlog-rate", word); },
        "With --store: readings not yet acknowledged (after a restart or a long outage) sent per second at most, "
        "oldest first, beside the live ones; default " + std::to_string(mqtt::kDefaultBacklogRate))
        ->type_name("N")
        ->needs(mqtt);
    watch.add_flag("--mqtt-discovery", options.discovery,
                   "Publish Home Assistant discovery configs: each channel a sensor with its unit")
        ->needs(mqtt);
}

std::unique_ptr<RecordPublisher> StartMqtt(const MqttOptions &options, const std::vector<std::string> &ports,
                                           const reader::Channels &channels,
                                           const std::map<std::string, std::string> &names,
                                           const std::function<void(const std::string &)> &report,
                                           ReadingStore *store) {
    // Settings dereferences options.broker, so this check must come first. Callers have to expect
    // nullptr, the normal result without --mqtt.
    if (!options.broker) return nullptr;
    mqtt::PublisherSettings settings = Settings(options, ports, channels, names, store);
    auto publisher = std::make_unique<MqttPublisher>(std::move(settings), options.discovery, report);
    publisher->Connect();
    return publisher;
}

}  // namespace korvex::cli
