// Home Assistant discovery configs, read back as json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include "mqtt/discovery.h"

namespace {

using korvex::mqtt::DiscoveryConfigs;
using korvex::mqtt::Message;
using nlohmann::json;

// The repeated channel 0 adds no config and doesn't shift the others: channels 0, 4, 7 and 5 take
// positions 0 to 3.
TEST(Discovery, ASensorPerChannelWithItsUnitAndDeviceClass) {
    korvex::mqtt::BrokerAddress broker;
    broker.topicPrefix = "site/hall-2";
    const std::vector<std::int32_t> channels{0, 4, 7, 5, 0};  // p, ACC Z, T, RH, p again
    const std::vector<Message> configs = DiscoveryConfigs(broker, "korvex-pc1", "pts_3", channels);
    // `channel` is the position in the state message's channels array, not the channel number:
    // number 7 is read from position 2. A null device class stands for a config without one.
    const struct {
        const char *topic, *unit;
        json deviceClass;
        int channel;
    } expected[] = {
        {"homeassistant/sensor/korvex-pc1/pts_3_p/config", "mbar", "pressure", 0},
        {"homeassistant/sensor/korvex-pc1/pts_3_ACC_Z/config", "g", nullptr, 1},
        {"homeassistant/sensor/korvex-pc1/pts_3_T/config", "\u00B0C", "temperature", 2},
        {"homeassistant/sensor/korvex-pc1/pts_3_RH/config", "%", "humidity", 3},
    };
    // Stops the test on a mismatch, because the loop below indexes `expected` by the number of
    // configs.
    ASSERT_EQ(configs.size(), std::size(expected)) << "a channel asked for twice is one sensor";
    for (std::size_t i = 0; i < configs.size(); ++i) {
        SCOPED_TRACE(expected[i].topic);
        EXPECT_EQ(configs[i].topic, expected[i].topic);
        const json config = json::parse(configs[i].payload);
        EXPECT_EQ(config["state_topic"], "site/hall-2/pts_3");
        EXPECT_EQ(config["unit_of_measurement"], expected[i].unit);
        // A missing key reads as null here, so ACC Z passes with no device_class in its config.
        EXPECT_EQ(config.value("device_class", json(nullptr)), expected[i].deviceClass);
        const std::string value = "value_json.channels[" + std::to_string(expected[i].channel) + "].value";
        // For ACC Z the path is value_json.channels[1].value, and it appears twice: once as the
        // result and once in the test that it is a number.
        EXPECT_EQ(config["value_template"], "{{ " + value + " if " + value + " is number else 'null' }}");
        EXPECT_EQ(config["availability_topic"], "site/hall-2/korvex-pc1/status");
        EXPECT_EQ(config["device"]["identifiers"], json::array({"korvex_korvex-pc1_pts_3"}));
        EXPECT_EQ(config["device"]["name"], "Logger pts_3");
    }
}

// A name from a site file names the device, as JSON text whatever it holds;
// topics and ids keep the port id.
TEST(Discovery, ANamedLoggerIsADeviceOfThatName) {
    korvex::mqtt::BrokerAddress broker;
    broker.topicPrefix = "lab";
    // The quote and the line break must be escaped in JSON; parsing the payload and comparing with
    // the same string shows that nothing was lost or altered.
    const std::string name = "Fr\"eez,er\n<script>";
    const std::vector<std::int32_t> channels{7};
    const std::vector<Message> configs = DiscoveryConfigs(broker, "pc1", "pts_3", channels, name);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].topic, "homeassistant/sensor/pc1/pts_3_T/config");
    const json config = json::parse(configs[0].payload);
    EXPECT_EQ(config["device"]["name"], name);
    // Built from the host and port ids alone, so a logger given another name keeps its identifier.
    EXPECT_EQ(config["device"]["identifiers"], json::array({"korvex_pc1_pts_3"}));
    EXPECT_EQ(config["state_topic"], "lab/pts_3");
}

}  // namespace
