// korvex serve --store in a real browser: a store filled with two days of
// readings with a one-read spike, the page's span choice between the live
// hour and a day from the store.
#include <gtest/gtest.h>

#include <cmath>

#include "protocol/channel_types.h"
#include "reader/port_id.h"
#include "sim/logger_sim.h"
#include "store/store.h"
#include "tests/web/serve_support.h"

namespace {

using namespace korvex::testing;
using korvex::reader::Reading;
using korvex::sim::LoggerSim;
using nlohmann::json;

constexpr double kSpikeMbar = 1030.0;
constexpr auto kSpikeAgo = 5h + 13min;
constexpr auto kGapFromAgo = 16h, kGapToAgo = 15h;  // the logger did not answer
constexpr auto kReadEvery = 30s;

// Raw values of the default channels (p, RH, T) with a daily swing and a
// little noise, ending at the simulator's own so that the live hour follows on.
std::vector<korvex::reader::ChannelReading> Values(double hoursAgo, int read) {
    const double day = std::sin(-hoursAgo / 24.0 * 2 * M_PI);
    const double noise = std::sin(read * 12.9898) * 43758.5453;
    const double jitter = noise - std::floor(noise) - 0.5;
    const auto raw = [](std::int32_t type, double value) {
        const korvex::ChannelType &channel = *korvex::FindChannelType(type);
        return std::optional(static_cast<std::int16_t>(std::lround((value - static_cast<double>(channel.offset)) /
                                                                   static_cast<double>(channel.factor))));
    };
    return {{0, raw(0, 1002.6 - 1.5 * std::sin(hoursAgo / 9.0) + 0.4 * jitter)},
            {5, raw(5, 45.23 - 6 * day + 0.8 * jitter)},
            {7, raw(7, 21.49 + 2.5 * day + 0.3 * jitter)}};
}

// Two days up to now of the port that serve reads, written before serve opens the store.
void FillStore(const std::filesystem::path &file, const std::string &port) {
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const std::string portId = korvex::reader::PortId(port);
    std::vector<std::vector<Reading>> reads;
    int read = 0;
    for (auto ago = std::chrono::milliseconds(48h); ago > 1min; ago -= kReadEvery, ++read) {
        const korvex::reader::ReadingTime time{now - ago};
        if (ago <= kGapFromAgo && ago > kGapToAgo) {
            reads.push_back({{time, port, portId, -21, "no reply within 508 ms", {{0, {}}, {5, {}}, {7, {}}}}});
            continue;
        }
        const double hoursAgo = std::chrono::duration<double, std::ratio<3600>>(ago).count();
        Reading reading{time, port, portId, 0, "", Values(hoursAgo, read)};
        if (ago <= kSpikeAgo && ago > kSpikeAgo - kReadEvery)
            reading.channels[0].raw = static_cast<std::int16_t>(std::lround(kSpikeMbar * 10));
        reads.push_back({reading});
    }
    korvex::store::Store(file, korvex::store::Store::Mode::Write).Append(reads);
}

// Chooses the span named `name` as a user does.
void ChooseSpan(Browser &browser, const std::string &name) {
    browser.Script("const choice = document.getElementById('span');"
                   "choice.value = [...choice.options].find((o) => o.text === " + json(name).dump() + ").value;"
                   "choice.dispatchEvent(new Event('change'));");
}

// The pressure chart: its x span and its datasets' kinds and largest values.
json PressureChart(Browser &browser) {
    return browser.Script(R"(
        const section = document.querySelector('.chart[data-unit="mbar"]');
        if (!section) return null;
        const chart = Chart.getChart(section.querySelector('canvas'));
        return {span: chart.options.scales.x.max - chart.options.scales.x.min,
                datasets: chart.data.datasets.map((d) => ({
                    band: d.band ?? 'line', points: d.data.length,
                    largest: Math.max(...d.data.map((p) => p.y ?? -Infinity)),
                    gaps: d.data.filter((p) => p.y === null).length}))};)");
}

TEST(ServeWithAStoreInABrowser, ADayFromTheStoreShowsTheSpikeInItsBandAndLiveComesBack) {
    TempDir dir;
    LoggerSim logger;
    const std::filesystem::path store = dir.Path() / "readings.db";
    FillStore(store, logger.DevicePath());
    Serve serve(dir, {logger.DevicePath()}, {"--interval", "1", "--store", store.string()});
    Browser browser(dir, "de-DE");
    browser.Open(serve.Url());

    ASSERT_TRUE(WaitFor([&] { return browser.Script("return !document.getElementById('span').hidden;") == true; }, 15s))
        << serve.Err();
    ChooseSpan(browser, "Day");
    json chart;
    const auto showsTheDay = [&] {
        chart = PressureChart(browser);
        return !chart.is_null() && chart["span"] == 24 * 3600 * 1000 && chart["datasets"].size() == 3 &&
               chart["datasets"][1]["band"] == "max";
    };
    ASSERT_TRUE(WaitFor(showsTheDay, 15s)) << chart.dump();
    EXPECT_EQ(chart["datasets"][0]["band"], "min");
    EXPECT_EQ(chart["datasets"][1]["largest"], kSpikeMbar) << chart.dump();
    EXPECT_LT(chart["datasets"][2]["largest"].get<double>(), kSpikeMbar) << "the mean line" << chart.dump();
    for (const json &dataset : chart["datasets"]) {
        EXPECT_GT(dataset["points"].get<int>(), 200) << chart.dump();
        EXPECT_GT(dataset["gaps"].get<int>(), 10) << "an hour of failed reads" << chart.dump();
    }
    // The cards keep following the logger meanwhile.
    EXPECT_TRUE(WaitFor([&] { return browser.Script("return document.querySelector('.card')?.dataset.state;") == "reading"; }, 15s));
    browser.Screenshot(KORVEX_SCREENSHOT_DIR "/korvex_serve_day.png");

    // On a phone: the choice fits beside the rest.
    browser.Resize(390, 844);
    EXPECT_TRUE(WaitFor([&] { return browser.Script("return document.documentElement.scrollWidth <= window.innerWidth;") == true; }, 5s));
    browser.Screenshot(KORVEX_SCREENSHOT_DIR "/korvex_serve_day_phone.png");

    // Back to the live hour: the line read since the page opened, no bands.
    ChooseSpan(browser, "Last hour (live)");
    EXPECT_TRUE(WaitFor(
        [&] {
            chart = PressureChart(browser);
            return chart["span"] == 3600 * 1000 && chart["datasets"].size() == 1 &&
                   chart["datasets"][0]["band"] == "line" && chart["datasets"][0]["points"].get<int>() >= 2;
        },
        15s))
        << chart.dump();
}

}  // namespace
