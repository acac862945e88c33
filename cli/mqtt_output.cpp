#include "cli/mqtt_output.h"

#include "cli/mqtt_connection.h"

#include <CLI/CLI.hpp>

#include <map>

#include "cli/numbers.h"
#include "cli/option_wiring.h"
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
    std::map<std::string, std::string> ids;
    for (const std::string &port : ports) ids.emplace(port, reader::PortId(port));
    return ids;
}

std::optional<std::filesystem::path> PasswordFile(const MqttOptions &options) {
    if (options.passwordFile.empty()) return std::nullopt;
    return options.passwordFile;
}

mqtt::PublisherSettings Settings(const MqttOptions &options, const std::vector<std::string> &ports,
                                 const reader::Channels &channels, const std::map<std::string, std::string> &ids,
                                 const std::map<std::string, std::string> &names) {
    mqtt::PublisherSettings settings;
    settings.broker = *options.broker;
    settings.tls = TlsFilesOf(options);
    settings.password = BrokerPasswordOf(options);
    settings.clientId = options.clientId.empty() ? mqtt::DefaultClientId() : options.clientId;
    settings.retainReadings = options.retain;
    settings.queueCapacity = options.queueSize > 0 ? options.queueSize : kReadingsPerLoggerAndDay * ports.size();
    if (options.discovery)
        for (const auto &[port, id] : ids) {
            const auto name = names.find(port);
            const std::string_view deviceName = name != names.end() ? std::string_view(name->second) : "";
            for (mqtt::Message &config :
                 mqtt::DiscoveryConfigs(settings.broker, settings.clientId, id, channels, deviceName))
                settings.announcements.push_back(std::move(config));
        }
    return settings;
}

class MqttPublisher : public RecordPublisher {
public:
    MqttPublisher(mqtt::PublisherSettings settings, const std::function<void(const std::string &)> &report)
        : broker_(mqtt::BrokerName(settings.broker)),
          report_(report),
          publisher_(std::move(settings), report) {}

    // Throws when the broker refuses us: such a set-up never gets better by waiting.
    void Connect() {
        const mqtt::FirstConnection first = publisher_.AwaitFirstConnection(kFirstConnectionWait);
        switch (first.outcome) {
            case mqtt::FirstConnection::Outcome::Connected: return;
            case mqtt::FirstConnection::Outcome::Refused: throw std::runtime_error(broker_ + ": " + first.reason);
            case mqtt::FirstConnection::Outcome::Unreachable:
                report_(broker_ + ": " + first.reason + "; readings are kept until it is back");
        }
    }

    void Publish(const reader::Reading &reading) override {
        std::string line = reader::FormatReading(reader::OutputFormat::Json, reading);
        line.pop_back();  // the newline that ends it
        publisher_.Publish(reading.portId, std::move(line));
    }

    bool Finish() override {
        const std::size_t unsent = publisher_.Stop(kDrainTime);
        if (unsent > 0) report_(broker_ + ": " + std::to_string(unsent) + " readings were still unsent at the end");
        return unsent == 0;
    }

private:
    const std::string broker_;
    const std::function<void(const std::string &)> report_;
    mqtt::Publisher publisher_;
};

}  // namespace

CLI::Option *AddMqttConnectionOptions(CLI::App &command, MqttOptions &options, const std::string &urlHelp,
                                      const std::string &clientIdHelp) {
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
    AddParsedOption(
        watch, "--mqtt-queue",
        [&options](const std::string &word) { options.queueSize = ParseCount("--mqtt-queue", word); },
        "Readings kept while the broker is away; default 1440 per logger (a day at one a minute)")
        ->type_name("N")
        ->needs(mqtt);
    watch.add_flag("--mqtt-discovery", options.discovery,
                   "Publish Home Assistant discovery configs: each channel a sensor with its unit")
        ->needs(mqtt);
}

std::unique_ptr<RecordPublisher> StartMqtt(const MqttOptions &options, const std::vector<std::string> &ports,
                                           const reader::Channels &channels,
                                           const std::map<std::string, std::string> &names,
                                           const std::function<void(const std::string &)> &report) {
    if (!options.broker) return nullptr;
    mqtt::PublisherSettings settings = Settings(options, ports, channels, PortIds(ports), names);
    auto publisher = std::make_unique<MqttPublisher>(std::move(settings), report);
    publisher->Connect();
    return publisher;
}

}  // namespace korvex::cli
