// One MQTT message as korvex sends it.
#pragma once

#include <string>

namespace korvex::mqtt {

struct Message {
    std::string topic;
    std::string payload;
};

}  // namespace korvex::mqtt
