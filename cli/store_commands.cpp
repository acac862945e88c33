/*
 * Does the work behind the store commands apart from printing to the user's terminal: history goes
 * to an output the caller passes in, while import and store-info return their results. Each
 * function opens the store for its own call, for writing only in the import, and lets exceptions
 * pass to the caller. History text is gathered in ChunkedOutput on its way out.
 */
#include "cli/store_commands.h"

#include <stdexcept>

#include "protocol/channel_types.h"
#include "reader/reader_platform.h"
#include "reader/recording.h"
#include "store/recording_import.h"
#include "store/history_records.h"

namespace korvex::cli {

namespace {

using reader::OutputFormat;
using store::DurationText;

// History is written in pieces of about this size, not a flush per line.
constexpr std::size_t kOutputChunk = 64 * 1024;

class ChunkedOutput {
public:
    explicit ChunkedOutput(reader::Output &output) : output_(output) {}
    void Add(const std::string &text) {
        pending_ += text;
        if (pending_.size() >= kOutputChunk) Flush();
    }
    // Cleared only after Write returns, so text whose write threw is still pending.
    void Flush() {
        output_.Write(pending_);
        pending_.clear();
    }

private:
    reader::Output &output_;
    std::string pending_;
};

// An empty span has no `first`; when `first` is set, `last` must be set too, as it is read
// unchecked.
std::string SpanText(const store::Span &span) {
    if (!span.first) return "none";
    return reader::LocalTimestamp(*span.first) + " to " + reader::LocalTimestamp(*span.last);
}

// No duration means that nothing is dropped by age.
std::string KeptText(const std::optional<std::chrono::milliseconds> &kept) {
    return kept ? "kept " + DurationText(*kept) : "kept forever";
}

}  // namespace

void PrintHistory(const HistoryRequest &request, reader::Output &output) {
    store::Store store(request.store, store::Store::Mode::Read);
    // The whole result is held in memory before the first line is written. Its resolution is the
    // one the store settled on, which matters when the request said auto.
    const store::QueryResult found = store.Find(request.query);
    ChunkedOutput out(output);
    // The header depends on the resolution found, not on the one requested, and is written even
    // when no record follows.
    if (request.format == OutputFormat::Csv)
        out.Add(std::string(store::HistoryCsvHeader(found.resolution)));
    for (const reader::Reading &reading : found.readings) out.Add(reader::FormatReading(request.format, reading));
    for (const store::Rollup &rollup : found.rollups) out.Add(store::FormatRollup(request.format, rollup));
    out.Flush();
}

// One store stays open for all recordings, taken in the order given, so a reading that occurs in
// two files counts for the first. If a.csv brings 100 new readings and b.csv repeats 40 of them
// and adds 10, the counts are 100 and 10.
std::vector<ImportedFile> ImportRecordings(const std::string &storeFile, const std::vector<std::string> &recordings) {
    store::Store store(storeFile, store::Store::Mode::Write);
    std::vector<ImportedFile> imported;
    for (const std::string &recording : recordings) {
        const std::size_t added = store::ImportRecording(store, recording);
        imported.push_back({recording, added});
    }
    return imported;
}

std::string StoreInfoText(const std::string &storeFile) {
    store::Store store(storeFile, store::Store::Mode::Read);
    const store::StoreSummary summary = store.Summarize();
    // Decimal megabytes with one digit: 2500000 bytes show as 2.5 MB.
    std::string text = storeFile + ": korvex store version " + std::to_string(summary.schemaVersion) + ", " +
                       FixedText(static_cast<long double>(summary.bytes) / 1e6L, 1) + " MB\n";
    text += "retention: raw readings " + KeptText(summary.retention.keepRaw) + ", rollups " +
            KeptText(summary.retention.keepRollups) + "\n";
    text += "raw readings: " + SpanText(summary.raw) + "\n";
    text += "1-minute rollups: " + SpanText(summary.minuteRollups) + "\n";
    text += "1-hour rollups: " + SpanText(summary.hourRollups) + "\n";
    // Left out when both counts are zero, so most of this text appears only for a store that has
    // such rollups.
    if (summary.unrecomputedMinuteRollups + summary.unrecomputedHourRollups > 0)
        text += "not recomputable: " + std::to_string(summary.unrecomputedMinuteRollups) + " 1-minute and " +
                std::to_string(summary.unrecomputedHourRollups) +
                " 1-hour rollups of ACC channels written by an older korvex, whose raw readings were gone when the"
                " store was upgraded, have no values for those channels\n";
    text += std::to_string(summary.loggers.size()) + " loggers (reads counted from the hourly rollups):\n";
    for (const store::LoggerSummary &logger : summary.loggers)
        text += "  " + logger.port + " (" + logger.portId + "): hours " + SpanText(logger.span) + ", " +
                std::to_string(logger.reads) + " reads, " + std::to_string(logger.failed) + " failed\n";
    return text;
}

}  // namespace korvex::cli
