// The alarm engine: readings with made-up times in, state changes out. Each
// case is a script of readings and the state after each; upper case marks
// the reads that give an event (firing or resolved), lower case the quiet ones.
// T comes in steps of about 0.034 degrees: values are chosen clear of a
// limit unless the case is about the limit itself.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "alarm/alarm_engine.h"
#include "protocol/channel_types.h"
#include "reader/port_id.h"

namespace {

using korvex::alarm::Engine;
using korvex::alarm::Event;
using korvex::alarm::Kind;
using korvex::alarm::Rule;
using korvex::alarm::SavedState;
using korvex::alarm::State;
using korvex::alarm::StateWord;
using korvex::reader::Reading;

constexpr const char *kPort = "tcp://box:4001";
const std::int32_t kT = korvex::ChannelTypeNamed("T");

struct Step {
    int second;
    std::optional<double> value;  // nothing: the read failed
    std::string expected;         // the state after it; upper case: an event
};

Reading At(int second, std::optional<double> value) {
    Reading reading{.time = korvex::reader::FromEpochMilliseconds(1'700'000'000'000 + second * 1000LL),
                    .port = kPort, .portId = korvex::reader::PortId(kPort), .result = value ? 0 : -6,
                    .error = value ? "" : "no reply", .channels = {{kT, std::nullopt}}};
    if (value) reading.channels[0].raw = korvex::EncodeReading(kT, *value);
    return reading;
}

Rule Limit(Kind kind, double limit, double hysteresis = 0, double delay = 0) {
    return {.port = kPort, .name = "Freezer", .location = "", .kind = kind, .channel = kT, .limit = limit,
            .hysteresis = hysteresis, .delaySeconds = delay};
}

Rule Silence(double seconds) {
    return {.port = kPort, .name = "Freezer", .location = "", .kind = Kind::Silent, .channel = -1, .limit = 0,
            .hysteresis = 0, .delaySeconds = seconds};
}

// Runs `steps` through `engine` and says what happened as the steps say it.
std::string Script(Engine &engine, const std::vector<Step> &steps) {
    std::string said;
    for (const Step &step : steps) {
        const std::vector<Event> events = engine.Take({At(step.second, step.value)});
        std::string word(StateWord(engine.Statuses().front().state));
        if (!events.empty()) {
            EXPECT_EQ(events.size(), 1u);
            EXPECT_EQ(events.front().state, engine.Statuses().front().state);
            for (char &c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        said += (said.empty() ? "" : " ") + word;
    }
    return said;
}

std::string Expected(const std::vector<Step> &steps) {
    std::string expected;
    for (const Step &step : steps) expected += (expected.empty() ? "" : " ") + step.expected;
    return expected;
}

struct Case {
    const char *what;
    Rule rule;
    std::vector<Step> steps;
};

TEST(AlarmEngine, RulesOverTime) {
    const std::vector<Case> cases{
        {"crossing without hysteresis clears at the limit", Limit(Kind::Above, 10),
         {{0, 9, "ok"}, {10, 11, "FIRING"}, {20, 12, "firing"}, {30, 10, "RESOLVED"}, {40, 11, "FIRING"}}},
        {"crossing with hysteresis clears only at limit - hysteresis", Limit(Kind::Above, 10, 1),
         {{0, 11, "FIRING"}, {10, 9.5, "firing"}, {20, 8.9, "RESOLVED"}, {30, 9.5, "resolved"}}},
        {"below with hysteresis clears at limit + hysteresis", Limit(Kind::Below, 0, 0.5),
         {{0, -1, "FIRING"}, {10, 0.2, "firing"}, {20, 0.6, "RESOLVED"}}},
        {"flapping around the limit with hysteresis fires once", Limit(Kind::Above, 10, 0.5),
         {{0, 10.1, "FIRING"}, {10, 9.9, "firing"}, {20, 10.1, "firing"}, {30, 9.8, "firing"}, {40, 10.2, "firing"}}},
        {"flapping around the limit without hysteresis: one event per change", Limit(Kind::Above, 10),
         {{0, 10.1, "FIRING"}, {10, 9.9, "RESOLVED"}, {20, 10.1, "FIRING"}, {30, 9.9, "RESOLVED"}}},
        {"an excursion shorter than the delay goes back to ok quietly", Limit(Kind::Above, 10, 0, 60),
         {{0, 11, "pending"}, {30, 11, "pending"}, {50, 9, "ok"}, {200, 9, "ok"}}},
        {"an excursion longer than the delay fires once it lasted so long", Limit(Kind::Above, 10, 0, 60),
         {{0, 11, "pending"}, {59, 11, "pending"}, {60, 11, "FIRING"}, {120, 11, "firing"}, {130, 9, "RESOLVED"}}},
        {"the delay starts again after the condition stopped", Limit(Kind::Above, 10, 0, 60),
         {{0, 11, "pending"}, {30, 9, "ok"}, {40, 11, "pending"}, {80, 11, "pending"}, {100, 11, "FIRING"}}},
        {"a failed read leaves a limit's state as it was", Limit(Kind::Above, 10),
         {{0, 11, "FIRING"}, {10, std::nullopt, "firing"}, {20, 9, "RESOLVED"}, {30, std::nullopt, "resolved"}}},
        {"a silent logger: no good reading for the duration", Silence(120),
         {{0, 5, "ok"}, {60, std::nullopt, "ok"}, {119, std::nullopt, "ok"}, {120, std::nullopt, "FIRING"},
          {180, std::nullopt, "firing"}, {190, 5, "RESOLVED"}, {200, 5, "resolved"}}},
        {"a logger failing from the start counts from its first read", Silence(120),
         {{0, std::nullopt, "ok"}, {100, std::nullopt, "ok"}, {120, std::nullopt, "FIRING"}}},
        {"a failing logger that recovers before the duration never fires", Silence(120),
         {{0, 5, "ok"}, {60, std::nullopt, "ok"}, {110, 5, "ok"}, {200, std::nullopt, "ok"},
          {230, std::nullopt, "FIRING"}}},
    };
    for (const Case &c : cases) {
        Engine engine({c.rule});
        EXPECT_EQ(Script(engine, c.steps), Expected(c.steps)) << c.what;
    }
}

TEST(AlarmEngine, EventsCarryTheRuleValueAndSince) {
    Engine engine({Limit(Kind::Above, 10, 0, 60)});
    engine.Take({At(0, 11)});
    const std::vector<Event> events = engine.Take({At(60, 12.5)});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key.portId, "box_4001");
    EXPECT_EQ(events[0].key.rule, "T-above");
    EXPECT_EQ(events[0].rule.name, "Freezer");
    EXPECT_NEAR(*events[0].value, 12.5, 0.05);  // as the channel's steps give it
    EXPECT_EQ(events[0].since, At(60, 0).time);
}

// Each rule keyed by its port id, channel and kind; a second rule of one
// channel and kind numbered, so that warn and alarm levels can live side by side.
TEST(AlarmEngine, KeysAreStableAndDistinct) {
    const auto keys = korvex::alarm::KeysOf({Limit(Kind::Above, 10), Limit(Kind::Above, 20), Limit(Kind::Below, 0),
                                            Silence(60)});
    std::vector<std::string> words;
    for (const auto &key : keys) words.push_back(key.portId + "/" + key.rule);
    EXPECT_EQ(words, (std::vector<std::string>{"box_4001/T-above", "box_4001/T-above-2", "box_4001/T-below",
                                              "box_4001/silent"}));
}

// A reload: rules with unchanged keys keep their state; a changed limit counts
// from the next reading on.
TEST(AlarmEngine, ReplacingRulesWhileFiring) {
    struct ReloadCase {
        const char *what;
        std::vector<Rule> after;
        std::string replaced;  // the events ReplaceRules gives
        std::optional<double> next;
        std::string expected;  // the first rule's state after the next reading
    };
    const std::vector<ReloadCase> cases{
        {"an unchanged rule stays firing, quietly", {Limit(Kind::Above, 10)}, "", 11, "firing"},
        {"a raised limit the value is under resolves at the next reading", {Limit(Kind::Above, 15)}, "", 11,
         "RESOLVED"},
        {"a raised limit still below the value keeps firing", {Limit(Kind::Above, 10.5)}, "", 11, "firing"},
        {"a larger hysteresis keeps it firing where it would have cleared", {Limit(Kind::Above, 10, 2)}, "", 9.5,
         "firing"},
        {"a removed rule resolves at once; its replacement starts ok", {Limit(Kind::Below, 0)}, "resolved", 11, "ok"},
        {"a rule added beside keeps the firing one", {Silence(60), Limit(Kind::Above, 10)}, "", 11, "ok"},
    };
    for (const ReloadCase &c : cases) {
        Engine engine({Limit(Kind::Above, 10)});
        ASSERT_EQ(Script(engine, {{0, 11, "FIRING"}}), "FIRING");
        std::string replaced;
        for (const Event &event : engine.ReplaceRules(c.after)) {
            replaced += StateWord(event.state);
            EXPECT_EQ(event.since, At(0, 0).time) << "the time of the last read taken";
        }
        EXPECT_EQ(replaced, c.replaced) << c.what;
        EXPECT_EQ(Script(engine, {{10, c.next, ""}}), c.expected) << c.what;
    }
    // Beside a new rule, the kept one is found by its key, not its place.
    Engine engine({Limit(Kind::Above, 10)});
    engine.Take({At(0, 11)});
    engine.ReplaceRules({Silence(60), Limit(Kind::Above, 10)});
    EXPECT_EQ(engine.Statuses()[1].state, State::Firing);
}

// A restart with the state from the store: firing stays firing without a new
// event; without saved state, the alarm is raised again.
TEST(AlarmEngine, RestartWhileFiring) {
    Engine before({Limit(Kind::Above, 10, 0, 60)});
    Script(before, {{0, 11, "pending"}, {60, 11, "FIRING"}});
    std::vector<SavedState> saved;
    for (const auto &status : before.Statuses()) saved.push_back({status.key, status.state, status.since, status.value});

    Engine restored({Limit(Kind::Above, 10, 0, 60)});
    restored.Restore(saved);
    EXPECT_EQ(Script(restored, {{100, 11, "firing"}, {110, 9, "RESOLVED"}}), "firing RESOLVED");
    EXPECT_EQ(restored.Statuses()[0].since, At(110, 0).time);

    Engine fresh({Limit(Kind::Above, 10, 0, 60)});
    EXPECT_EQ(Script(fresh, {{100, 11, "pending"}, {160, 11, "FIRING"}}), "pending FIRING");

    // A silent logger still failing after the restart stays firing; it resolves at its first good reading.
    Engine silentBefore({Silence(120)});
    Script(silentBefore, {{0, 5, "ok"}, {120, std::nullopt, "FIRING"}});
    const auto &silent = silentBefore.Statuses()[0];
    Engine silentAfter({Silence(120)});
    silentAfter.Restore({{silent.key, silent.state, silent.since, silent.value}});
    EXPECT_EQ(Script(silentAfter, {{300, std::nullopt, "firing"}, {310, 5, "RESOLVED"}}), "firing RESOLVED");

    Engine changed({Limit(Kind::Below, 10)});  // another key: the saved state is not its own
    changed.Restore(saved);
    EXPECT_EQ(Script(changed, {{100, 11, "ok"}}), "ok");
}

}  // namespace
