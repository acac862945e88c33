// korvex watch --mqtt: each record also goes to an MQTT broker, beside the
// local output. Built with MQTT where libmosquitto is found (mqtt_output.cpp);
// elsewhere mqtt_output_none.cpp leaves the options out.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "reader/reader.h"

namespace CLI {
class App;
}

namespace korvex::cli {

// Adds --mqtt and the options that go with it to `watch`.
void AddMqttOptions(CLI::App &watch, MqttOptions &options);

class RecordPublisher {
public:
    virtual ~RecordPublisher() = default;
    // Queues the reading's json line for the broker.
    virtual void Publish(const reader::Reading &reading) = 0;
    // The loggers changed (a site file reloaded): Home Assistant's discovery
    // follows, its sensors of loggers no longer read withdrawn.
    virtual void Follow(const std::vector<std::string> &ports, const reader::Channels &channels,
                        const std::map<std::string, std::string> &names) = 0;
    // Gives unsent records a short, bounded time to go out and reports how
    // many were left; false when some were.
    virtual bool Finish() = 0;
};

// Starts publishing for `ports`, or returns nullptr without --mqtt; Home
// Assistant's devices are called by `names` (port to name; a port without
// one by its id). Events
// (connection lost and back, readings dropped) go to `report` as lines
// without "korvex: ". Throws std::runtime_error when the password file
// cannot be read or the broker refuses the connection.
std::unique_ptr<RecordPublisher> StartMqtt(const MqttOptions &options, const std::vector<std::string> &ports,
                                           const reader::Channels &channels,
                                           const std::map<std::string, std::string> &names,
                                           const std::function<void(const std::string &)> &report);

}  // namespace korvex::cli
