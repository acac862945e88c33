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
    : options_(std::move(options)), report_(std::move(report)), worker_([this] { Work(); }) {}

AlarmCommand::~AlarmCommand() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void AlarmCommand::Run(const alarm::Event &event) {
    {
        const std::lock_guard lock(mutex_);
        if (jobs_.size() >= kAlarmQueue) {
            report_("--on-alarm: " + std::to_string(kAlarmQueue) + " runs are waiting already; not run for " +
                    RuleText(event) + " " + std::string(alarm::StateWord(event.state)));
            return;
        }
        jobs_.push_back({RuleText(event) + " " + std::string(alarm::StateWord(event.state)), AlarmVariables(event)});
    }
    wake_.notify_one();
}

void AlarmCommand::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        ReportOutcome(job, RunProgram(options_.program, options_.arguments, job.variables, options_.timeLimit));
    }
}

void AlarmCommand::ReportOutcome(const Job &job, const ChildOutcome &outcome) {
    const std::string what = "--on-alarm " + options_.program + " for " + job.rule;
    switch (outcome.ending) {
        case ChildOutcome::Ending::Exited:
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
