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

#include "alarm/alarm_engine.h"
#include "cli/options.h"
#include "mqtt/message.h"
#include "reader/reader.h"

namespace CLI {
class App;
}

namespace korvex::cli {

// Adds --mqtt and the options that go with it to `watch`.
void AddMqttOptions(CLI::App &watch, MqttOptions &options);

class ReadingStore;

class RecordPublisher {
public:
    virtual ~RecordPublisher() = default;
    // Each reading's json line on its topic.
    virtual std::vector<mqtt::Message> Messages(const std::vector<reader::Reading> &read) const = 0;
    // Queues a read's messages for the broker; `keptAs` holds their ids in
    // the store's outbox (empty without a store).
    virtual void Publish(std::vector<mqtt::Message> messages, const std::vector<std::int64_t> &keptAs) = 0;
    // Queues an alarm rule's state for its retained state topic.
    virtual void PublishAlarm(const alarm::Status &status) = 0;
    // With --mqtt-discovery, Home Assistant's binary sensors for `rules`, each
    // on its logger's device, and none any longer for the rules of `gone`
    // (their state topics emptied too).
    virtual void AnnounceAlarms(const std::vector<alarm::Rule> &rules, const std::vector<alarm::RuleKey> &gone) = 0;
    // The loggers changed (a site file reloaded): Home Assistant's discovery
    // follows, its sensors of loggers no longer read withdrawn.
    virtual void Follow(const std::vector<std::string> &ports, const reader::Channels &channels,
                        const std::map<std::string, std::string> &names) = 0;
    // Gives unsent records a short, bounded time to go out and reports how
    // many were left; false when some were lost (with a store they are kept
    // for the next run instead).
    virtual bool Finish() = 0;
};

// Starts publishing for `ports`, or returns nullptr without --mqtt; with
// `store`, the store is the outbox, whose backlog goes out too. Home
// Assistant's devices are called by `names` (port to name; a port without
// one by its id). Events
// (connection lost and back, readings dropped) go to `report` as lines
// without "korvex: ". Throws std::runtime_error when the password file
// cannot be read or the broker refuses the connection.
std::unique_ptr<RecordPublisher> StartMqtt(const MqttOptions &options, const std::vector<std::string> &ports,
                                           const reader::Channels &channels,
                                           const std::map<std::string, std::string> &names,
                                           const std::function<void(const std::string &)> &report,
                                           ReadingStore *store);

}  // namespace korvex::cli
