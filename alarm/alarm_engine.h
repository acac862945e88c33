// Alarm rules over readings: a channel above or below a limit (with
// hysteresis and a delay), or a logger without a good reading for a while.
// The engine is pure: readings with their time go in, state changes come out;
// it keeps no clock and does no I/O, so a test drives it with made-up times.
//
// States: ok -> pending (the condition holds, its delay not yet over) ->
// firing -> resolved (cleared after firing; from there as from ok). A
// condition that stops while pending goes back to ok quietly: only firing
// and resolved are events for the outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/reading.h"

namespace korvex::alarm {

enum class Kind { Above, Below, Silent };
enum class State { Ok, Pending, Firing, Resolved };

std::string_view KindWord(Kind kind);    // "above", "below", "silent"
std::string_view StateWord(State state);  // "ok", "pending", "firing", "resolved"
std::optional<State> StateNamed(std::string_view word);

struct Rule {
    std::string port;             // the logger's port as the site gives it
    std::string name, location;   // the logger's, for people; may be empty
    Kind kind = Kind::Above;
    std::int32_t channel = -1;    // Above and Below: the channel type
    double limit = 0;             // Above and Below: in the channel's unit, calibrated
    double hysteresis = 0;        // Above and Below: distance back before it clears
    double delaySeconds = 0;      // Above and Below: `for`; Silent: `silent_for`
    bool operator==(const Rule &) const = default;
};

// The rule for people: "T above -18", "RH below 20", "silent for 120 s".
std::string RuleTitle(const Rule &rule);

// What identifies a rule across reloads and restarts: the logger's port id,
// the channel and the kind, and which of the logger's rules of that channel
// and kind it is ("T-above", "T-above-2", "silent"). Limits, hysteresis and
// delays are not part of it, so that a changed limit keeps the rule's state.
struct RuleKey {
    std::string portId;
    std::string rule;  // topic- and label-safe
    bool operator==(const RuleKey &) const = default;
    auto operator<=>(const RuleKey &) const = default;
};

// The keys of `rules`, in their order.
std::vector<RuleKey> KeysOf(const std::vector<Rule> &rules);

// One rule's state as the outside sees it.
struct Status {
    Rule rule;
    RuleKey key;
    State state = State::Ok;
    reader::ReadingTime since{};           // when the rule came into this state; 0 before any reading
    std::optional<double> value;           // the last value checked (Silent: none)
};

// An alarm that fired, or resolved: the rule's status right after the change.
using Event = Status;

// A rule's state as a store keeps it, to carry a firing alarm across a restart.
struct SavedState {
    RuleKey key;
    State state = State::Ok;
    reader::ReadingTime since{};
    std::optional<double> value;
};

class Engine {
public:
    explicit Engine(std::vector<Rule> rules);

    // Takes states saved before a restart: a rule with the same key that was
    // firing stays firing (and is not raised again); others start fresh.
    void Restore(const std::vector<SavedState> &saved);

    // Checks the readings of one read; returns the alarms that fired or
    // resolved, in the order of the rules.
    std::vector<Event> Take(const std::vector<reader::Reading> &readings);

    // Puts `rules` in place of the current ones (a reload). A rule whose key
    // is unchanged keeps its state; its new limit, hysteresis or delay count
    // from the next reading on (a firing alarm whose new limit no longer
    // holds resolves then). A new rule starts ok. A rule that is gone and was
    // firing comes back resolved (since the last read taken), so that no sink
    // keeps it raised.
    std::vector<Event> ReplaceRules(std::vector<Rule> rules);

    // Every rule's status, in the order of the rules.
    const std::vector<Status> &Statuses() const { return statuses_; }

private:
    struct Tracking {
        std::optional<reader::ReadingTime> conditionSince;  // Above/Below: since the condition holds
        std::optional<reader::ReadingTime> lastGood;        // Silent: the last good reading (or the first seen)
    };
    bool ConditionHolds(std::size_t index, const reader::Reading &reading);
    std::optional<Event> Move(std::size_t index, bool holds, reader::ReadingTime now);

    std::vector<Status> statuses_;
    std::vector<Tracking> tracking_;
    std::optional<reader::ReadingTime> lastTime_;  // of the latest read taken
};

}  // namespace korvex::alarm
