// The options of a connection to a broker, shared by watch --mqtt and
// collect: the URL, the password file, TLS files and the client id.
#pragma once

#include <optional>
#include <string>

#include "cli/options.h"
#include "mqtt/client_setup.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace korvex::cli {

// Adds --mqtt, --mqtt-password-file, --mqtt-ca, --mqtt-cert, --mqtt-key and
// --mqtt-client-id; returns --mqtt.
CLI::Option *AddMqttConnectionOptions(CLI::App &command, MqttOptions &options, const std::string &urlHelp,
                                      const std::string &clientIdHelp);

// The broker password from --mqtt-password-file or the environment; throws
// std::runtime_error naming the file when it cannot be read.
std::optional<std::string> BrokerPasswordOf(const MqttOptions &options);
mqtt::TlsFiles TlsFilesOf(const MqttOptions &options);

}  // namespace korvex::cli
