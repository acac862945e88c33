// watch and serve with a site file's alarms: each read's readings through the
// alarm engine, and every alarm that fires or resolves to its sinks: a line
// on stderr, the --on-alarm program, the store, MQTT and the web face.
#pragma once

#include <memory>
#include <vector>

#include "alarm/alarm_engine.h"
#include "cli/alarm_command.h"
#include "cli/mqtt_output.h"
#include "cli/options.h"
#include "cli/serve_output.h"
#include "cli/store_output.h"

namespace CLI {
class App;
}

namespace korvex::cli {

// Adds --on-alarm, --on-alarm-arg and --on-alarm-timeout to `command`.
void AddAlarmOptions(CLI::App &command, AlarmCommandOptions &options);

// The sinks an alarm goes to besides stderr; each may be missing.
struct AlarmSinks {
    ReadingStore *store = nullptr;
    RecordPublisher *publisher = nullptr;
    ReadingServer *server = nullptr;
};

class AlarmWatch {
public:
    // With a store, a rule that was firing when the store's writer stopped
    // is firing again at once and is not raised anew; without one, every
    // rule starts ok.
    AlarmWatch(std::vector<alarm::Rule> rules, const AlarmCommandOptions &command, AlarmSinks sinks);

    // The readings of one read, named and calibrated.
    void Take(const std::vector<reader::Reading> &readings);

    // A reload's rules in place of the current ones: see
    // alarm::Engine::ReplaceRules. A rule that is gone and was firing is told
    // as resolved; the new rules' states go to MQTT (and their Home Assistant
    // sensors, those of gone rules removed) and the web face.
    void ReplaceRules(std::vector<alarm::Rule> rules);

private:
    void Tell(const std::vector<alarm::Event> &events);
    void ShowStatuses();
    std::vector<alarm::Rule> Rules() const;

    alarm::Engine engine_;
    AlarmSinks sinks_;
    std::unique_ptr<AlarmCommand> command_;  // with --on-alarm
};

// The alarms of options.loggers, watched with their sinks; nullptr without a
// site file.
std::unique_ptr<AlarmWatch> WatchAlarms(const ReadOptions &options, AlarmSinks sinks);

}  // namespace korvex::cli
