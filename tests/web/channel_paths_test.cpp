// One reading of every channel type, through every way a value leaves
// korvex: csv and json records (what MQTT publishes is the json record, as
// korvex_mqtt_test checks against a real broker), the store's raw records,
// its 1-minute and 1-hour rollups, the chart points the monitor and
// /api/chart draw, and /metrics in base units. Each must show the value
// the logger's display shows, in the same unit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/channel_types.h"
#include "reader/record_format.h"
#include "store/chart_points.h"
#include "store/history_records.h"
#include "store/store.h"
#include "tests/support/temp_dir.h"
#include "web/live_state.h"
#include "web/metrics.h"
#include "web/store_history.h"

namespace {

using korvex::reader::Reading;
using korvex::reader::ReadingTime;
using nlohmann::json;

struct Case {
    std::int32_t type;
    std::uint16_t wire;       // the two reply bytes as the logger sends them
    const char *value;        // as the display shows it
    const char *unit;
    const char *metric;       // the family in base units and its sample's value
    const char *baseValue;
};

const Case kCases[] = {
    {0, 10026, "1002.6", "mbar", "korvex_pressure_pascals", "100260"},
    {0, 0x8000, "-3276.8", "mbar", "korvex_pressure_pascals", "-327680"},
    {0, 0x7FFF, "3276.7", "mbar", "korvex_pressure_pascals", "327670"},
    {1, 0xFFFB, "-0.5", "\u00B0C", "korvex_temperature_celsius", "-0.5"},
    {2, 0x3F06, "-1.000", "g", "korvex_acceleration_meters_per_second_squared", "-9.80665"},
    {2, 0xFF06, "-1.000", "g", "korvex_acceleration_meters_per_second_squared", "-9.80665"},  // bits 14-15 set
    {3, 0x2000, "-32.768", "g", "korvex_acceleration_meters_per_second_squared", "-321.3443072"},
    {3, 0x1FFF, "32.764", "g", "korvex_acceleration_meters_per_second_squared", "321.3050806"},
    {4, 0xC0FA, "1.000", "g", "korvex_acceleration_meters_per_second_squared", "9.80665"},  // bits 14-15 set
    {4, 0x4000, "0.000", "g", "korvex_acceleration_meters_per_second_squared", "0"},
    {5, 4822, "48.22", "%", "korvex_relative_humidity_ratio", "0.4822"},
    {5, 0xFFFF, "-0.01", "%", "korvex_relative_humidity_ratio", "-1e-04"},  // shorter than -0.0001
    {6, 0xF830, "-20.00", "\u00B0C", "korvex_temperature_celsius", "-20"},
    {7, 0, "-10.00", "\u00B0C", "korvex_temperature_celsius", "-10"},
    {7, 1000, "24.20", "\u00B0C", "korvex_temperature_celsius", "24.2"},
    {7, 0x8000, "-1130.55", "\u00B0C", "korvex_temperature_celsius", "-1130.55"},
    {7, 0x7FFF, "1110.51", "\u00B0C", "korvex_temperature_celsius", "1110.51"},
    {8, 0xFFFB, "-5", "", "korvex_marker", "-5"},
    {9, 512, "512", "cnts", "korvex_analog_input_counts", "512"},
    {10, 0x8000, "-32768", "cnts", "korvex_analog_input_counts", "-32768"},
};

// Within the minute and the hour that start at 12:00 UTC.
const ReadingTime kTime{std::chrono::milliseconds(1714564830000)};  // 2024-05-01T12:00:30Z
constexpr const char *kFrom = "2024-05-01T12:00:00Z";
constexpr const char *kTo = "2024-05-01T13:00:00Z";

std::string PortOf(std::size_t index) { return "pts_" + std::to_string(index); }

Reading ReadingOf(std::size_t index) {
    const Case &c = kCases[index];
    return {kTime, PortOf(index), PortOf(index), 0, "", {{c.type, static_cast<std::int16_t>(c.wire)}}};
}

std::string Where(std::size_t index) {
    const Case &c = kCases[index];
    return "type " + std::to_string(c.type) + " wire " + std::to_string(c.wire);
}

// Half of the display's last digit: what a mean may differ by.
double HalfStep(const char *value) {
    const std::string text(value);
    const auto point = text.find('.');
    const int decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
    return 0.5 * std::pow(10.0, -decimals);
}

// The json text of a number as the display writes it, and the unit beside.
std::string ValueAndUnit(const Case &c) {
    return std::string("\"value\":") + c.value + ",\"unit\":" + json(c.unit).dump();
}

enum class Rounding { AsShown, Exact };

// min, mean and max of one reading: each the value the display shows, or
// the exact value it rounds (a mean has one digit more than the display).
void ExpectStatistics(const json &min, const json &mean, const json &max, const Case &c, Rounding rounding,
                      const std::string &where) {
    const double shown = std::stod(c.value);
    if (rounding == Rounding::AsShown) {
        EXPECT_DOUBLE_EQ(min.get<double>(), shown) << where;
        EXPECT_DOUBLE_EQ(max.get<double>(), shown) << where;
    } else {
        EXPECT_NEAR(min.get<double>(), shown, HalfStep(c.value)) << where;
        EXPECT_NEAR(max.get<double>(), shown, HalfStep(c.value)) << where;
    }
    EXPECT_NEAR(mean.get<double>(), shown, HalfStep(c.value)) << where;
}

class ChannelPaths : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<Reading> read;
        for (std::size_t i = 0; i < std::size(kCases); ++i) read.push_back(ReadingOf(i));
        korvex::store::Store store(file_, korvex::store::Store::Mode::Write);
        store.Append(read);
        // A store that spans days, so that a chart of an hour is drawn from rollups.
        store.Append({{kTime + std::chrono::hours(48), "far", "far", 0, "", {{0, 10000}}}});
    }

    korvex::testing::TempDir dir_;
    const std::filesystem::path file_ = dir_.Path() / "readings.db";
};

TEST_F(ChannelPaths, CsvAndJsonRecordsLiveAndStored) {
    korvex::store::Store store(file_, korvex::store::Store::Mode::Read);
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case &c = kCases[i];
        const std::string csv = korvex::reader::FormatReading(korvex::reader::OutputFormat::Csv, ReadingOf(i));
        const std::string csvFields = std::string(",") + c.value + "," + c.unit + ",";
        EXPECT_NE(csv.find(csvFields), std::string::npos) << Where(i) << ": " << csv;
        EXPECT_NE(korvex::reader::FormatReading(korvex::reader::OutputFormat::Json, ReadingOf(i)).find(ValueAndUnit(c)),
                  std::string::npos)
            << Where(i);

        korvex::store::Query query;
        query.ports = {PortOf(i)};
        query.resolution = korvex::store::Resolution::Raw;
        const auto found = store.Find(query);
        ASSERT_EQ(found.readings.size(), 1u) << Where(i);
        const std::string stored = korvex::reader::FormatReading(korvex::reader::OutputFormat::Json, found.readings[0]);
        EXPECT_NE(stored.find(ValueAndUnit(c)), std::string::npos) << Where(i) << ": " << stored;
    }
}

TEST_F(ChannelPaths, MinuteAndHourRollups) {
    korvex::store::Store store(file_, korvex::store::Store::Mode::Read);
    for (const auto resolution : {korvex::store::Resolution::Minute, korvex::store::Resolution::Hour}) {
        for (std::size_t i = 0; i < std::size(kCases); ++i) {
            const Case &c = kCases[i];
            korvex::store::Query query;
            query.ports = {PortOf(i)};
            query.resolution = resolution;
            const auto found = store.Find(query);
            ASSERT_EQ(found.rollups.size(), 1u) << Where(i);
            const std::string record = korvex::store::FormatRollup(korvex::reader::OutputFormat::Json, found.rollups[0]);
            const json channel = json::parse(record)["channels"][0];
            const std::string where = Where(i) + " " + std::string(korvex::store::ResolutionName(resolution)) + ": " + record;
            EXPECT_NE(record.find(std::string("\"min\":") + c.value + ","), std::string::npos) << where;
            EXPECT_NE(record.find(std::string("\"max\":") + c.value + ","), std::string::npos) << where;
            ExpectStatistics(channel["min"], channel["mean"], channel["max"], c, Rounding::AsShown, where);
            EXPECT_EQ(channel["unit"], c.unit) << where;
        }
    }
}

TEST_F(ChannelPaths, ChartPointsOfTheMonitorAndTheApi) {
    korvex::store::Store store(file_, korvex::store::Store::Mode::Read);
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case &c = kCases[i];
        korvex::store::ChartRequest request;
        request.ports = {PortOf(i)};
        request.from = kTime - std::chrono::minutes(1);
        request.to = kTime + std::chrono::minutes(1);
        const korvex::store::ChartPoints points = korvex::store::FindChartPoints(store, request);
        ASSERT_EQ(points.loggers.size(), 1u) << Where(i);
        const korvex::store::ChartPoint &point = points.loggers[0].channels[0].points.at(0);
        ExpectStatistics(*point.min, *point.mean, *point.max, c, Rounding::Exact, Where(i) + " chart points");

        // A whole hour asks for 1-minute rollups: the same values from them.
        const json answer = json::parse(korvex::web::StoreChartJson(file_, {{PortOf(i)}, kFrom, kTo, "100"}));
        const json &channel = answer["loggers"][0]["channels"][0];
        const std::string where = Where(i) + " /api/chart: " + channel.dump();
        EXPECT_EQ(answer["resolution"], "1m") << where;
        ExpectStatistics(channel["min"][0], channel["mean"][0], channel["max"][0], c, Rounding::AsShown, where);
        EXPECT_EQ(channel["unit"], c.unit) << where;
    }
}

TEST_F(ChannelPaths, MetricsInBaseUnitsInTheirShortestForm) {
    korvex::web::LiveState state;
    for (std::size_t i = 0; i < std::size(kCases); ++i) state.Take(ReadingOf(i));
    const std::string text = korvex::web::MetricsText(state.Loggers());
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case &c = kCases[i];
        const std::string sample = std::string(c.metric) + "{logger=\"" + PortOf(i) + "\",channel=\"" +
                                   std::string(korvex::ChannelName(c.type)) + "\"} " + c.baseValue + "\n";
        EXPECT_NE(text.find(sample), std::string::npos) << Where(i) << ": " << sample;
    }
}

// The issue users saw: a minute of ACC Z swinging from -1 g to +1 g.
TEST_F(ChannelPaths, AMinuteOfAccelerationFromMinusOneToPlusOneG) {
    korvex::store::Store store(dir_.Path() / "swing.db", korvex::store::Store::Mode::Write);
    constexpr int kReads = 60;
    std::int64_t stepSum = 0;
    for (int second = 0; second < kReads; ++second) {
        const int step = -250 + second * 500 / (kReads - 1);
        stepSum += step;
        // As the logger sends it: 14 bits, the sign in bit 13.
        const auto wire = static_cast<std::int16_t>(static_cast<std::uint16_t>(step) & 0x3FFF);
        store.Append({{kTime + std::chrono::seconds(second) - std::chrono::seconds(30), "acc", "acc", 0, "", {{4, wire}}}});
    }
    for (const auto resolution : {korvex::store::Resolution::Minute, korvex::store::Resolution::Hour}) {
        korvex::store::Query query;
        query.resolution = resolution;
        const auto found = store.Find(query);
        ASSERT_EQ(found.rollups.size(), 1u);
        const json channel = json::parse(korvex::store::FormatRollup(korvex::reader::OutputFormat::Json,
                                                                     found.rollups[0]))["channels"][0];
        EXPECT_EQ(channel["min"], -1.0) << channel.dump();
        EXPECT_EQ(channel["max"], 1.0) << channel.dump();
        EXPECT_NEAR(channel["mean"].get<double>(), 0.004 * static_cast<double>(stepSum) / kReads, 0.00005)
            << channel.dump();
    }
}

}  // namespace
