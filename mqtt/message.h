// One MQTT message as korvex sends it.
#pragma once

#include <string>

namespace korvex::mqtt {

struct Message {
    std::string topic;
    std::string payload;
    bool retain = false;  // kept by the broker for later subscribers (readings: as the settings say)
};

}  // namespace korvex::mqtt
