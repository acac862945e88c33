/*
 * Turns batches of readings into alarm state changes. Take finds a rule's reading by port id,
 * ConditionHolds decides whether the rule's condition is met, and Move steps the state machine and
 * returns an event when the rule fires or resolves. statuses_ and tracking_ are parallel vectors
 * joined by index, so they must change together, as in ReplaceRules. Restore matches saved states
 * against rules already loaded, so the rules have to be in place before it runs.
 */
#include "alarm/alarm_engine.h"

#include <algorithm>
#include <array>
#include <map>

#include "protocol/channel_types.h"
#include "reader/port_id.h"
#include "reader/record_format.h"

namespace korvex::alarm {
namespace {

// Indexed by the enum's number, so the order must follow Kind: Silent is 2 and picks the third
// word.
constexpr std::array kKindWords{std::string_view("above"), std::string_view("below"), std::string_view("silent")};
// The order must follow State in both directions, since StateNamed turns a position here back into
// the enum.
constexpr std::array kStateWords{std::string_view("ok"), std::string_view("pending"), std::string_view("firing"),
                                 std::string_view("resolved")};

// Gives nothing for a failed reading, a channel the reading lacks, or a channel without a raw
// value.
std::optional<double> ChannelValue(const reader::Reading &reading, std::int32_t channel) {
    if (!reading.Succeeded()) return std::nullopt;
    const auto found = std::ranges::find(reading.channels, channel, &reader::ChannelReading::type);
    if (found == reading.channels.end() || !found->raw) return std::nullopt;
    // As a person sees it: calibrated and rounded to the channel's digits.
    return RoundedValue(reader::CalibratedValue(*found));
}

double SecondsBetween(reader::ReadingTime from, reader::ReadingTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// Pending counts as active, so hysteresis already applies while the delay runs.
bool Active(State state) { return state == State::Pending || state == State::Firing; }

}  // namespace

std::string_view KindWord(Kind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }
std::string_view StateWord(State state) { return kStateWords[static_cast<std::size_t>(state)]; }

std::optional<State> StateNamed(std::string_view word) {
    const auto found = std::ranges::find(kStateWords, word);
    if (found == kStateWords.end()) return std::nullopt;
    return static_cast<State>(found - kStateWords.begin());
}

std::string RuleTitle(const Rule &rule) {
    if (rule.kind == Kind::Silent) return "silent for " + ShortestText(rule.delaySeconds) + " s";
    return std::string(ChannelName(rule.channel)) + " " + std::string(KindWord(rule.kind)) + " " + ShortestText(rule.limit);
}

std::vector<RuleKey> KeysOf(const std::vector<Rule> &rules) {
    std::vector<RuleKey> keys;
    std::map<RuleKey, int> seen;
    for (const Rule &rule : rules) {
        RuleKey key{reader::PortId(rule.port), {}};
        if (rule.kind != Kind::Silent) key.rule = reader::SafeId(ChannelName(rule.channel)) + '-';
        key.rule += KindWord(rule.kind);
        // The count is looked up before the suffix is added, so duplicates share one counter:
        // three rules for T above on one port become T-above, T-above-2 and T-above-3. Swapping
        // such rules in the list therefore swaps their keys, and with them their states.
        if (const int earlier = seen[key]++; earlier > 0) (key.rule += '-') += std::to_string(earlier + 1);
        keys.push_back(std::move(key));
    }
    return keys;
}

// No earlier rules exist here, so the returned list of gone alarms is empty and can be dropped.
Engine::Engine(std::vector<Rule> rules) { ReplaceRules(std::move(rules)); }

void Engine::Restore(const std::vector<SavedState> &saved) {
    for (std::size_t i = 0; i < statuses_.size(); ++i) {
        const auto found = std::ranges::find(saved, statuses_[i].key, &SavedState::key);
        if (found == saved.end() || found->state != State::Firing) continue;
        statuses_[i].state = State::Firing;
        statuses_[i].since = found->since;
        statuses_[i].value = found->value;
        // Both tracking times are put back so that the next reading continues the condition. With
        // lastGood empty, a failed reading would start the silence at zero and resolve a restored
        // silent alarm that has a delay.
        tracking_[i].conditionSince = found->since;
        // The last good reading was at least the silence before it fired.
        tracking_[i].lastGood = found->since - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::duration<double>(statuses_[i].rule.delaySeconds));
    }
}

std::vector<Event> Engine::ReplaceRules(std::vector<Rule> rules) {
    // Must come before the loop, which moves the rules out.
    const std::vector<RuleKey> keys = KeysOf(rules);
    std::vector<Status> statuses;
    std::vector<Tracking> tracking;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto kept = std::ranges::find(statuses_, keys[i], &Status::key);
        if (kept == statuses_.end()) {
            statuses.push_back({std::move(rules[i]), keys[i], State::Ok, {}, std::nullopt});
            tracking.emplace_back();
            continue;
        }
        // Copied, not moved, because the old statuses are searched again below for firing rules
        // that are gone.
        statuses.push_back(*kept);
        statuses.back().rule = std::move(rules[i]);
        tracking.push_back(tracking_[static_cast<std::size_t>(kept - statuses_.begin())]);
    }
    std::vector<Event> gone;
    for (const Status &status : statuses_)
        if (status.state == State::Firing && std::ranges::find(keys, status.key) == keys.end()) {
            gone.push_back(status);
            gone.back().state = State::Resolved;
            // If no read was ever taken, the event keeps the time the alarm fired.
            if (lastTime_) gone.back().since = *lastTime_;
        }
    statuses_ = std::move(statuses);
    tracking_ = std::move(tracking);
    return gone;
}

std::vector<Event> Engine::Take(const std::vector<reader::Reading> &readings) {
    if (!readings.empty()) lastTime_ = readings.front().time;
    std::vector<Event> events;
    for (std::size_t i = 0; i < statuses_.size(); ++i) {
        const auto reading = std::ranges::find(readings, statuses_[i].key.portId, &reader::Reading::portId);
        // A rule whose port is not in this batch stays untouched. That includes silent rules:
        // their silence is judged at a failed reading, not at a missing one.
        if (reading == readings.end()) continue;
        // ConditionHolds runs first and stores the new value, so the event copied by Move carries
        // the value that caused it.
        if (std::optional<Event> event = Move(i, ConditionHolds(i, *reading), reading->time))
            events.push_back(std::move(*event));
    }
    return events;
}

// Whether the rule's condition holds at this reading, with hysteresis: once
// active, an above-rule stays so until the value is at or below limit -
// hysteresis (below: at or above limit + hysteresis). A reading without the
// value leaves a channel rule as it was; the silent rule covers failures.
bool Engine::ConditionHolds(std::size_t index, const reader::Reading &reading) {
    Status &status = statuses_[index];
    const Rule &rule = status.rule;
    Tracking &tracking = tracking_[index];
    if (rule.kind == Kind::Silent) {
        // If the first reading seen is a failure, the silence counts from that one. With a delay
        // of 120 s and a last good reading at 0 s, a failure at 119 s does not hold and one at 120
        // s does.
        if (reading.Succeeded() || !tracking.lastGood) tracking.lastGood = reading.time;
        return !reading.Succeeded() && SecondsBetween(*tracking.lastGood, reading.time) >= rule.delaySeconds;
    }
    const std::optional<double> value = ChannelValue(reading, rule.channel);
    if (!value) return Active(status.state);
    status.value = value;
    const bool above = rule.kind == Kind::Above;
    // With above -18 and hysteresis 0.5, the condition starts at -17.9, still holds at -18.4 and
    // ends at -18.5.
    if (Active(status.state)) return above ? *value > rule.limit - rule.hysteresis : *value < rule.limit + rule.hysteresis;
    return above ? *value > rule.limit : *value < rule.limit;
}

std::optional<Event> Engine::Move(std::size_t index, bool holds, reader::ReadingTime now) {
    Status &status = statuses_[index];
    Tracking &tracking = tracking_[index];
    const auto enter = [&](State state, reader::ReadingTime since) {
        status.state = state;
        status.since = since;
    };
    if (!holds) {
        // Forgetting the start makes the next crossing wait out the full delay again.
        tracking.conditionSince.reset();
        if (status.state == State::Firing) {
            enter(State::Resolved, now);
            return status;
        }
        if (status.state == State::Pending) enter(State::Ok, now);
        // Gives a rule that has been ok from the start its first time; later ok readings leave it
        // alone.
        if (status.since == reader::ReadingTime{}) status.since = now;
        return std::nullopt;
    }
    if (status.state == State::Firing) return std::nullopt;
    if (!tracking.conditionSince) tracking.conditionSince = now;
    // A silent rule's delay is over once it holds; a limit's counts from the first reading past it.
    const double delay = status.rule.kind == Kind::Silent ? 0 : status.rule.delaySeconds;
    // With a delay of 0 the rule fires at once and skips pending. With 300 s it fires at the first
    // reading 300 s or more after the crossing, and since becomes that reading's time, not the
    // crossing's.
    if (SecondsBetween(*tracking.conditionSince, now) >= delay) {
        enter(State::Firing, now);
        return status;
    }
    // Entered once, so since keeps the start of the wait while further readings hold.
    if (status.state != State::Pending) enter(State::Pending, now);
    return std::nullopt;
}

}  // namespace korvex::alarm
