/*
 * Runs a user's program for alarm events, by way of a queue. The calling thread turns the event
 * into text and environment variables and posts a job that holds copies of both, so the event need
 * not outlive the call. The worker takes the jobs in order, runs the program and hands on its
 * outcome to be reported. The report callback can thus be called on the worker's thread as well as
 * on the caller's, and has to cope with both.
 */
#include "cli/alarm_command.h"

#include "protocol/channel_types.h"
#include "reader/record_format.h"

namespace korvex::cli {
namespace {

std::string RuleText(const alarm::Event &event) {
    const std::string logger = reader::LoggerText(event.rule.port, event.rule.name);
    return logger + " " + event.key.rule;
}

}  // namespace

EnvironmentVariables AlarmVariables(const alarm::Event &event) {
    const alarm::Rule &rule = event.rule;
    // A silent rule is about missing readings, so its channel is sent empty and its limit is the
    // delay: with a delay of 120 s, KORVEX_ALARM_LIMIT and KORVEX_ALARM_FOR both carry those 120
    // seconds. An absent value is sent as an empty string, so the variable is set either way.
    const bool silent = rule.kind == alarm::Kind::Silent;
    return {{"KORVEX_ALARM_STATE", std::string(alarm::StateWord(event.state))},
            {"KORVEX_ALARM_LOGGER", event.key.portId},
            {"KORVEX_ALARM_PORT", rule.port},
            {"KORVEX_ALARM_NAME", rule.name},
            {"KORVEX_ALARM_LOCATION", rule.location},
            {"KORVEX_ALARM_RULE", event.key.rule},
            {"KORVEX_ALARM_KIND", std::string(alarm::KindWord(rule.kind))},
            {"KORVEX_ALARM_CHANNEL", silent ? "" : std::string(ChannelName(rule.channel))},
            {"KORVEX_ALARM_VALUE", event.value ? ShortestText(*event.value) : ""},
            {"KORVEX_ALARM_LIMIT", ShortestText(silent ? rule.delaySeconds : rule.limit)},
            {"KORVEX_ALARM_HYSTERESIS", ShortestText(rule.hysteresis)},
            {"KORVEX_ALARM_FOR", ShortestText(rule.delaySeconds)},
            {"KORVEX_ALARM_SINCE", reader::MillisecondTimestamp(event.since)}};
}

AlarmCommand::AlarmCommand(AlarmCommandOptions options, std::function<void(const std::string &)> report)
    : options_(std::move(options)), report_(std::move(report)), worker_(kAlarmQueue) {}

void AlarmCommand::Run(const alarm::Event &event) {
    const std::string rule = RuleText(event) + " " + std::string(alarm::StateWord(event.state));
    const bool queued = worker_.Post([this, rule, variables = AlarmVariables(event)] {
        ReportOutcome(rule, RunProgram(options_.program, options_.arguments, variables, options_.timeLimit));
    });
    if (!queued)
        report_("--on-alarm: " + std::to_string(kAlarmQueue) + " runs are waiting already; not run for " + rule);
}

void AlarmCommand::ReportOutcome(const std::string &rule, const ChildOutcome &outcome) const {
    const std::string what = "--on-alarm " + options_.program + " for " + rule;
    switch (outcome.ending) {
        case ChildOutcome::Ending::Exited:
            // Exit status 0 is the one ending that reports nothing.
            if (outcome.code != 0) report_(what + " failed with exit status " + std::to_string(outcome.code));
            return;
        case ChildOutcome::Ending::Killed:
            report_(what + " was ended by signal " + std::to_string(outcome.code));
            return;
        case ChildOutcome::Ending::TimedOut:
            report_(what + " ran out of its time limit of " +
                    ShortestText(std::chrono::duration<double>(options_.timeLimit).count()) + " s and was killed");
            return;
        case ChildOutcome::Ending::NotStarted: report_(what + " could not be started: " + outcome.reason); return;
    }
}

}  // namespace korvex::cli
