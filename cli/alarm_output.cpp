/*
 * Passes readings through the alarm engine and spreads the results over the outputs. Events are
 * told once, when a state changes, to stderr, the program, MQTT and the store. Statuses, the
 * current state of each rule, go to the web server after each read, and to both MQTT and the web
 * server at the start and after a reload. The engine holds the rules, and the list of them is
 * derived from its statuses. The sinks are plain pointers, so they have to outlive the watch.
 */
#include "cli/alarm_output.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "cli/option_wiring.h"
#include "cli/report.h"
#include "cli/site_options.h"
#include "protocol/channel_types.h"
#include "reader/reader_platform.h"
#include "reader/record_format.h"
#include "site/duration.h"

namespace korvex::cli {
namespace {

// "T 12.5, limit 10" or "no good reading for 120 s".
std::string AlarmDetail(const alarm::Event &event) {
    const alarm::Rule &rule = event.rule;
    if (rule.kind == alarm::Kind::Silent) return "no good reading for " + ShortestText(rule.delaySeconds) + " s";
    std::string detail(ChannelName(rule.channel));
    // The value may be absent; the text then reads like "T, limit 10".
    if (event.value) detail += " " + ShortestText(*event.value);
    return detail + ", limit " + ShortestText(rule.limit);
}

// "TIME Freezer 2 (/dev/ttyUSB0): alarm T-above firing (T 12.5, limit 10)".
std::string AlarmLine(const alarm::Event &event) {
    return reader::LocalTimestamp(event.since) + " " + reader::LoggerText(event.rule.port, event.rule.name) +
           ": alarm " + event.key.rule + " " + std::string(alarm::StateWord(event.state)) + " (" +
           AlarmDetail(event) + ")";
}

}  // namespace

void AddAlarmOptions(CLI::App &command, AlarmCommandOptions &options) {
    CLI::Option *program =
        command.add_option("--on-alarm", options.program,
                           "Run PROGRAM (no shell) for each alarm of the site file that fires or resolves, with the "
                           "alarm in KORVEX_ALARM_* environment variables")
            ->type_name("PROGRAM");
    command.add_option("--on-alarm-arg", options.arguments, "An argument for the --on-alarm program, as it is (repeatable; --on-alarm-arg=-x for one that starts with -)")
        ->type_name("ARG")
        ->allow_extra_args(false)
        ->needs(program);
    AddParsedOption(
        command, "--on-alarm-timeout",
        [&options](const std::string &word) {
            const std::optional<double> seconds = site::ParseDuration(word);
            if (!seconds || *seconds > site::kLongestIntervalSeconds)
                throw std::invalid_argument("--on-alarm-timeout takes a duration such as 30s or 2m, at most a day");
            // Whole milliseconds, with the rest cut off: 1.5 s becomes 1500 ms and 0.0125 s
            // becomes 12 ms.
            options.timeLimit = std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
        },
        "Kill an --on-alarm run that takes longer, e.g. 10s (default 30s)")
        ->type_name("DURATION")
        ->needs(program);
}

AlarmWatch::AlarmWatch(std::vector<alarm::Rule> rules, const AlarmCommandOptions &command, AlarmSinks sinks)
    : engine_(std::move(rules)), sinks_(sinks) {
    if (!command.program.empty()) command_ = std::make_unique<AlarmCommand>(command, ReportNow);
    // Saved alarms go into the engine before anything is announced or shown, so that a rule that
    // is still firing appears as firing from the start and not as ok first.
    if (sinks_.store) engine_.Restore(sinks_.store->SavedAlarms());
    if (sinks_.publisher) sinks_.publisher->AnnounceAlarms(Rules(), {});
    ShowStatuses();
}

void AlarmWatch::Take(const std::vector<reader::Reading> &readings) {
    Tell(engine_.Take(readings));
    if (sinks_.server) sinks_.server->TakeAlarms(engine_.Statuses());
}

void AlarmWatch::ReplaceRules(std::vector<alarm::Rule> rules) {
    // The keys are taken before the rules are moved into the engine, and the gone ones are found
    // while the engine still holds the old rules. With rules A and B replaced by B and C, kept is
    // B and C, and gone is A.
    const std::vector<alarm::RuleKey> kept = alarm::KeysOf(rules);
    std::vector<alarm::RuleKey> gone;
    for (const alarm::Status &status : engine_.Statuses())
        if (std::ranges::find(kept, status.key) == kept.end()) gone.push_back(status.key);
    Tell(engine_.ReplaceRules(std::move(rules)));
    // Has to follow the engine's change of rules, because Rules() reads them back from the engine.
    if (sinks_.publisher) sinks_.publisher->AnnounceAlarms(Rules(), gone);
    ShowStatuses();
}

std::vector<alarm::Rule> AlarmWatch::Rules() const {
    std::vector<alarm::Rule> rules;
    for (const alarm::Status &status : engine_.Statuses()) rules.push_back(status.rule);
    return rules;
}

void AlarmWatch::Tell(const std::vector<alarm::Event> &events) {
    if (events.empty()) return;
    for (const alarm::Event &event : events) {
        ReportLine(AlarmLine(event));
        if (command_) command_->Run(event);
        if (sinks_.publisher) sinks_.publisher->PublishAlarm(event);
    }
    // The store gets the events of one call together, after the loop has told each of them to the
    // other sinks.
    if (sinks_.store) sinks_.store->AppendAlarms(events);
}

// Every rule's state as it is, for sinks that show states rather than events.
void AlarmWatch::ShowStatuses() {
    if (sinks_.publisher)
        for (const alarm::Status &status : engine_.Statuses()) sinks_.publisher->PublishAlarm(status);
    if (sinks_.server) sinks_.server->TakeAlarms(engine_.Statuses());
}

std::unique_ptr<AlarmWatch> WatchAlarms(const ReadOptions &options, AlarmSinks sinks) {
    // With a site file even without alarms, so that a reload can bring some.
    if (options.siteFile.empty()) return nullptr;
    return std::make_unique<AlarmWatch>(AlarmRules(options), options.onAlarm, sinks);
}

}  // namespace korvex::cli
