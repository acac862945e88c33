// korvex serve scraped by a real Prometheus server, and its /metrics checked by promtool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "sim/logger_sim.h"
#include "tests/web/serve_support.h"

namespace {

using namespace korvex::testing;
using korvex::sim::Fault;
using korvex::sim::LoggerSim;
using nlohmann::json;

// The label the loggers go by: their stable id, as /api/readings tells it.
std::string LoggerId(int port, const std::string &device) {
    for (const json &record : json::parse(HttpGet(port, "/api/readings").body))
        if (record["port"] == device) return record["port_id"];
    return {};
}

// The value of the one series an instant query returns, or nothing.
std::optional<std::string> OnlyValue(Prometheus &prometheus, const std::string &expression) {
    const json result = prometheus.Query(expression);
    if (result.size() != 1) return std::nullopt;
    return result[0]["value"][1].get<std::string>();
}

TEST(ServeScrapedByPrometheus, GaugesUnderTheDocumentedNamesAndAStoppedLoggerGoesDown) {
    TempDir dir;
    LoggerSim first, second;
    Serve serve(dir, {first.DevicePath(), second.DevicePath()}, {"--interval", "1"});
    ASSERT_TRUE(WaitFor([&] { return !LoggerId(serve.Port(), second.DevicePath()).empty(); }, 10s)) << serve.Err();
    const std::string firstId = LoggerId(serve.Port(), first.DevicePath());
    const std::string secondId = LoggerId(serve.Port(), second.DevicePath());
    Prometheus prometheus(dir, "127.0.0.1:" + std::to_string(serve.Port()));

    // The simulator's 21.49 °C and 1002.6 mbar, in base units.
    const std::string temperature = "korvex_temperature_celsius{logger=\"" + firstId + "\",channel=\"T\"}";
    EXPECT_TRUE(WaitFor([&] { return OnlyValue(prometheus, temperature) == "21.49"; }, 20s))
        << prometheus.Query(temperature).dump();
    EXPECT_EQ(OnlyValue(prometheus, "korvex_pressure_pascals{logger=\"" + firstId + "\",channel=\"p\"}"), "100260");
    EXPECT_EQ(OnlyValue(prometheus, "korvex_relative_humidity_ratio{logger=\"" + firstId + "\",channel=\"RH\"}"),
              "0.4523");
    EXPECT_EQ(OnlyValue(prometheus, "korvex_logger_up{logger=\"" + secondId + "\"}"), "1");

    // A logger that stops answering: its gauges go, it is down, its failures count.
    second.SetBehaviour({.fault = Fault::Silent});
    const std::string secondTemperature = "korvex_temperature_celsius{logger=\"" + secondId + "\"}";
    EXPECT_TRUE(WaitFor([&] { return prometheus.Query(secondTemperature).empty(); }, 20s))
        << prometheus.Query(secondTemperature).dump();
    EXPECT_TRUE(WaitFor([&] { return OnlyValue(prometheus, "korvex_logger_up{logger=\"" + secondId + "\"}") == "0"; }, 10s));
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto failures = OnlyValue(prometheus, "korvex_read_failures_total{logger=\"" + secondId + "\",result=\"-21\"}");
            return failures && std::stoi(*failures) >= 1;
        },
        10s));
    EXPECT_EQ(OnlyValue(prometheus, temperature), "21.49") << "the other logger stays";

    // The exposition passes Prometheus's own checker, failures and all.
    const auto metrics = dir.Path() / "metrics.txt";
    std::ofstream(metrics) << HttpGet(serve.Port(), "/metrics").body;
    const auto lint = dir.Path() / "promtool.txt";
    const std::string check = std::string(KORVEX_PROMTOOL) + " check metrics < " + metrics.string() + " > " +
                              lint.string() + " 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << FileText(lint) << FileText(metrics);
    EXPECT_EQ(FileText(lint), "") << FileText(metrics);
}

}  // namespace
