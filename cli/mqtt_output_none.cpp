// korvex built without MQTT (no libmosquitto where it was built): no options, no publisher.
#include "cli/mqtt_output.h"

namespace korvex::cli {

void AddMqttOptions(CLI::App &, MqttOptions &) {}

std::unique_ptr<RecordPublisher> StartMqtt(const MqttOptions &, const std::vector<std::string> &,
                                           const reader::Channels &, const std::map<std::string, std::string> &,
                                           const std::function<void(const std::string &)> &) {
    return nullptr;
}

}  // namespace korvex::cli
