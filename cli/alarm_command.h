// --on-alarm: a program run for every alarm that fires or resolves, in a
// thread of its own so that reads never wait for it. Runs go one at a time,
// in the order of the alarms; up to kAlarmQueue wait meanwhile, and an alarm
// beyond that is reported and not run. Each run has a time limit; a run that
// fails (cannot start, exits non-zero, is killed or runs out of time) is
// reported with the rule it was for.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "alarm/alarm_engine.h"
#include "cli/child_process.h"
#include "cli/options.h"

namespace korvex::cli {

inline constexpr std::size_t kAlarmQueue = 100;

// The alarm as environment variables: KORVEX_ALARM_STATE (firing or
// resolved), _LOGGER (the port id), _PORT, _NAME, _LOCATION, _RULE (e.g.
// T-above), _KIND (above, below or silent), _CHANNEL, _VALUE, _LIMIT (for
// silent: seconds), _HYSTERESIS, _FOR (seconds) and _SINCE (when it fired or
// resolved, local time with its UTC offset).
EnvironmentVariables AlarmVariables(const alarm::Event &event);

// When destroyed, lets what is queued run, each within its time limit.
class AlarmCommand {
public:
    AlarmCommand(AlarmCommandOptions options, std::function<void(const std::string &)> report);

    void Run(const alarm::Event &event);

private:
    void ReportOutcome(const std::string &rule, const ChildOutcome &outcome) const;

    const AlarmCommandOptions options_;
    const std::function<void(const std::string &)> report_;
    SerialWorker worker_;  // last: its runs use the members above
};

}  // namespace korvex::cli
