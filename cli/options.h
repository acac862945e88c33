// The korvex command line parsed into one struct, and the rules across its
// options, checked together once everything is parsed.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/channels.h"
#include "cli/collect_command_line.h"
#include "cli/store_command_line.h"
#include "cli/store_output.h"
#include "mqtt/addressing.h"
#include "reader/record_format.h"
#include "site/site_file.h"

namespace korvex::cli {

enum class Command { Read, Watch, Serve, Find, Wake, TxRx, Ports, Version, Store, Collect, CheckSite, Help };

struct MqttOptions {
    std::optional<mqtt::BrokerAddress> broker;  // nothing: no MQTT
    std::string passwordFile;
    std::string caFile, certFile, keyFile;
    std::string clientId;
    bool retain = false;
    std::size_t queueSize = 0;  // 0: a day at one reading a minute per logger
    std::size_t backlogRate = 0;  // 0: the publisher's default
    bool discovery = false;
};

struct ServeOptions {
    std::string listen;               // ADDR:PORT; empty: 127.0.0.1:8470
    std::size_t maxEventStreams = 0;  // 0: the server's default
    std::string user;                 // for basic auth; empty: "korvex"
    std::string passwordFile;         // else KORVEX_SERVE_PASSWORD; neither: no auth
    std::string tlsCert, tlsKey;
    bool metricsOpen = false;
};

// --on-alarm: the program run for each alarm that fires or resolves.
struct AlarmCommandOptions {
    std::string program;  // empty: none
    std::vector<std::string> arguments;
    std::chrono::milliseconds timeLimit{std::chrono::seconds(30)};
};

// read, watch and serve.
struct ReadOptions {
    PortsAndChannels target;
    reader::OutputFormat format = reader::OutputFormat::Text;
    std::string outputPath;  // empty: standard output
    double intervalSeconds = 0;
    unsigned count = 1;      // 0: until stopped
    bool watching = false;   // timestamps on text lines and error lines, reconnects
    MqttOptions mqtt;
    StoreOptions store;
    std::optional<ServeOptions> serve;  // serve: over HTTP, records on standard output never
    std::string siteFile;                // --site; empty: none
    AlarmCommandOptions onAlarm;         // watch and serve
    std::string siteText;                // its content when it was read
    // What the command line gave, which a site file (read again on a reload) does not override.
    bool portsGiven = false;
    bool intervalGiven = false;
    // One per port, in the order of the ports: its name and location from the
    // site file; only the port without a site file or for a port it lacks.
    std::vector<site::SiteLogger> loggers;
};

struct FindOptions {
    std::vector<std::string> ports;
    bool all = false;
};

struct TxRxOptions {
    std::string port;
    int command = 0, subCommand = 0;
    std::array<int, 5> data{};
};

struct Options {
    Command command = Command::Help;
    ReadOptions read;                                            // read, watch, serve
    FindOptions find;                                            // find
    std::string port;                                            // wake
    std::string siteFile;                                        // check-site
    TxRxOptions txrx;                                            // txrx
    reader::OutputFormat portsFormat = reader::OutputFormat::Text;  // ports
    std::shared_ptr<StoreCommandLine> storeCommands;             // history, import, store-info
    std::shared_ptr<CollectCommandLine> collectCommand;          // collect
    std::string helpText;                                        // --help
};

// A wrong command line: what is wrong, and the command whose --help to point to.
struct UsageError : std::invalid_argument {
    UsageError(const std::string &message, std::string helpCommand = "korvex")
        : std::invalid_argument(message), helpCommand(std::move(helpCommand)) {}
    std::string helpCommand;  // "korvex" or "korvex read"
};

// A site file given to watch or serve that has mistakes: each as a line.
struct SiteFileError : std::runtime_error {
    explicit SiteFileError(std::vector<std::string> mistakes)
        : std::runtime_error("the site file has mistakes"), mistakes(std::move(mistakes)) {}
    std::vector<std::string> mistakes;
};

// Parses the arguments and checks the rules across them; throws UsageError.
// --help gives Command::Help with the help text.
Options ParseOptions(int argc, char **argv);

// The rules that concern more than one option, in one place (option_rules.cpp);
// throws UsageError.
void CheckOptionRules(const Options &options);

}  // namespace korvex::cli
