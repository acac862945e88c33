// read, watch and serve: every logger read at once, once or on a schedule.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/alarm_output.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/mqtt_output.h"
#include "cli/platform.h"
#include "cli/report.h"
#include "cli/serve_output.h"
#include "cli/site_options.h"
#include "cli/site_reload.h"
#include "cli/store_output.h"
#include "cli/watch_schedule.h"
#include "reader/output_file.h"
#include "reader/reader_platform.h"

namespace korvex::cli {
namespace {

using reader::Output;
using reader::OutputFormat;
using reader::Reading;

std::string Now() { return reader::LocalTimestamp(std::chrono::system_clock::now()); }

// Error lines of a watch carry the timestamp of the read they belong to.
void ReportEvents(std::vector<reader::PortEvent> events, const ReadOptions &options, const std::string &timestamp) {
    NameEvents(options, events);
    cli::ReportEvents(events, options.watching ? timestamp + " " : "", options.watching);
}

void WriteReadings(Output &output, const std::vector<Reading> &readings, const ReadOptions &options,
                   const reader::TextStyle &style) {
    // On a terminal or pipe, text shows failures on stderr only; a file keeps them.
    const bool failuresInData = options.format != OutputFormat::Text || !options.outputPath.empty();
    std::string text;
    for (const Reading &reading : readings)
        if (reading.Succeeded() || failuresInData) text += reader::FormatReading(options.format, reading, style);
    if (!text.empty()) output.Write(text);
}

// Where readings go besides the output, each optional.
struct Outputs {
    RecordPublisher *publisher;
    ReadingServer *server;
    AlarmWatch *alarms;
};

// Follows a site file read again: the reader, the schedule, MQTT, the web
// face and the alarms take the new loggers and rules from the next read on;
// the rest (names, calibration) goes with the readings. Where the command
// line gave ports or the interval, those stay.
void FollowSite(const site::Site &site, ReadOptions &options, reader::Reader &loggers, WatchSchedule &schedule,
                const Outputs &outputs) {
    const ReadOptions before = options;
    ApplySite(site, options);
    // Closed ports are told by their place in the list they left.
    ReportEvents(loggers.SetPorts(options.target.ports, options.target.channels), before, Now());
    schedule.SetInterval(options.intervalSeconds);
    if (outputs.publisher)
        outputs.publisher->Follow(options.target.ports, options.target.channels, NamesByPort(options));
    if (outputs.server) outputs.server->Follow(options.target.ports);
    if (outputs.alarms) outputs.alarms->ReplaceRules(AlarmRules(options));
}

std::string Seconds(std::chrono::steady_clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(duration).count());
    return text;
}

}  // namespace

int RunReads(const ReadOptions &commandLine, const std::string &decimalSeparator) {
    ReadOptions options = commandLine;  // a site file read again changes it
    Output output = options.outputPath.empty() ? Output::StandardOutput() : Output::AppendingTo(options.outputPath);
    const std::unique_ptr<ReadingStore> store = OpenStore(options.store);
    // serve keeps standard output quiet: under a service manager it would fill the journal.
    const bool writingRecords = !options.serve || !options.outputPath.empty();
    // With a store, the store is the broker's outbox: declared after it, the publisher ends first.
    const std::unique_ptr<RecordPublisher> publisher = StartMqtt(options.mqtt, options.target.ports,
                                                                 options.target.channels, NamesByPort(options),
                                                                 ReportNow, store.get());
    const std::unique_ptr<ReadingServer> server =
        options.serve ? StartServing(*options.serve, options.store.file, std::nullopt, ReportNow) : nullptr;
    const std::unique_ptr<AlarmWatch> alarms = WatchAlarms(options, {store.get(), publisher.get(), server.get()});
    reader::Reader loggers(options.target.ports, options.target.channels, {.reconnect = options.watching});
    // watch opens the ports before its first read, so that it can be
    // interrupted while they open; a single read opens and reads each port
    // in one go.
    bool allFine = true;
    if (options.watching) {
        const std::vector<reader::PortEvent> openFailures = loggers.Open();
        ReportEvents(openFailures, options, Now());
        if (StopRequested()) return InterruptedStatus();
        allFine = openFailures.empty();
    }
    if (writingRecords) output.WriteHeader(options.format);

    const reader::TextStyle style{decimalSeparator, options.format != OutputFormat::Text || options.watching};
    WatchSchedule schedule(options.intervalSeconds);
    std::optional<SiteReload> reload;
    if (options.watching && !options.siteFile.empty()) {
        reload.emplace(options.siteFile, options.siteText, ReportLine);
        reload->OnReload([&](const site::Site &site) {
            FollowSite(site, options, loggers, schedule, {publisher.get(), server.get(), alarms.get()});
        });
        InstallReloadHandler();
    }
    const auto lookForReload = [&reload] {
        if (reload) reload->Poll();
    };
    for (unsigned done = 0; options.count == 0 || done < options.count; ++done) {
        if (!schedule.WaitForNextRead(lookForReload)) break;
        const auto started = WatchSchedule::Clock::now();
        reader::ReadOutcome read = loggers.Read();
        NameReadings(options, read.readings);
        if (alarms) alarms->Take(read.readings);
        if (server) server->Take(read.readings);
        const std::string timestamp = reader::LocalTimestamp(read.readings.front().time);
        ReportEvents(read.events, options, timestamp);
        allFine = allFine && std::ranges::all_of(read.readings, &Reading::Succeeded);
        std::vector<mqtt::Message> messages;
        if (publisher) messages = publisher->Messages(read.readings);
        try {
            // Stored before it is shown or sent: a read that was printed is in
            // the store, and a reading sent is kept in its outbox until the broker has it.
            std::vector<std::int64_t> kept;
            if (store) kept = store->Append(read.readings, messages);
            if (publisher) publisher->Publish(std::move(messages), kept);
            if (writingRecords) WriteReadings(output, read.readings, options, style);
        } catch (const std::runtime_error &) {
            if (publisher) publisher->Finish();  // what is queued still gets its time to go out
            throw;
        }
        if (const auto took = schedule.ReadDone(started); took && options.watching)
            ReportLine(timestamp + " korvex: the read took " + Seconds(*took) + ", longer than the interval of " +
                       Seconds(schedule.Interval()));
    }
    if (publisher) allFine = publisher->Finish() && allFine;
    output.Close();
    ReportEvents(loggers.Close(), options, Now());
    return allFine ? kExitOk : kExitFailed;
}

}  // namespace korvex::cli
