// store-info: a store summed up for people.
#include <chrono>
#include <optional>

#include "cli/command_line.h"
#include "cli/store_commands.h"
#include "protocol/channel_types.h"
#include "pgstore/open_store.h"
#include "reader/reader_platform.h"
#include "store/history_records.h"
#include "store/schema.h"

namespace korvex::cli {

namespace {

// The first time alone decides whether there is a span; last is read without a check, so it must
// be set whenever first is.
std::string SpanText(const store::Span &span) {
    if (!span.first) return "none";
    return reader::LocalTimestamp(*span.first) + " to " + reader::LocalTimestamp(*span.last);
}

// An unset duration means that nothing expires.
std::string KeptText(const std::optional<std::chrono::milliseconds> &kept) {
    return kept ? "kept " + store::DurationText(*kept) : "kept forever";
}

}  // namespace

int RunStoreInfo(const std::string &store) {
    reader::Output output = reader::Output::StandardOutput();
    // The text is complete before the write starts, so a store that cannot be opened leaves no
    // half report on standard output.
    output.Write(StoreInfoText(store));
    output.Close();
    return kExitOk;
}

std::string StoreInfoText(const std::string &storeFile) {
    // The store is opened for this statement only; everything below works on the summary.
    const store::StoreSummary summary = pgstore::OpenForReading(storeFile)->Summarize();
    // Sizes are in decimal megabytes with one digit after the point: 2500000 bytes are 2.5 MB. The
    // cast keeps the division from dropping the fraction.
    std::string text = storeFile + ": korvex store version " + std::to_string(summary.schemaVersion) + ", " +
                       FixedText(static_cast<long double>(summary.bytes) / 1e6L, 1) + " MB\n";
    text += "retention: raw readings " + KeptText(summary.retention.keepRaw) + ", rollups " +
            KeptText(summary.retention.keepRollups) + "\n";
    text += "raw readings: " + SpanText(summary.raw) + "\n";
    text += "1-minute rollups: " + SpanText(summary.minuteRollups) + "\n";
    text += "1-hour rollups: " + SpanText(summary.hourRollups) + "\n";
    // One of the two counts is enough to bring up this line, which then names both, so one of them
    // can read 0.
    if (summary.unrecomputedMinuteRollups + summary.unrecomputedHourRollups > 0)
        text += "not recomputable: " + std::to_string(summary.unrecomputedMinuteRollups) + " 1-minute and " +
                std::to_string(summary.unrecomputedHourRollups) +
                " 1-hour rollups of ACC channels written by an older korvex, whose raw readings were gone when the"
                " store was upgraded, have no values for those channels\n";
    // Left out when nothing waits to be sent.
    if (summary.unsentMessages > 0)
        text += "outbox: " + std::to_string(summary.unsentMessages) +
                " readings not yet acknowledged by the MQTT broker; the next watch --mqtt sends them\n";
    text += std::to_string(summary.loggers.size()) + " loggers (reads counted from the hourly rollups):\n";
    for (const store::LoggerSummary &logger : summary.loggers) {
        text += "  " + reader::LoggerText(logger.port, logger.name) + " (" + logger.portId + ")";
        // A line break in the location would split the logger's entry, which has to stay on one
        // line.
        if (!logger.location.empty()) text += " in " + reader::OneLineText(logger.location);
        text += ": hours " + SpanText(logger.span) + ", " + std::to_string(logger.reads) + " reads, " +
                std::to_string(logger.failed) + " failed\n";
        // Each calibration gets its own line, indented below its logger. Entries of the same
        // channel type are not merged; offset, gain and hours tell them apart.
        for (const store::CalibrationSummary &calibration : logger.calibrations)
            text += "    " + std::string(ChannelName(calibration.type)) + " calibrated (offset " +
                    store::ExactText(calibration.calibration.offset) + ", gain " +
                    store::ExactText(calibration.calibration.gain) + "): hours " + SpanText(calibration.span) + "\n";
    }
    return text;
}

}  // namespace korvex::cli
