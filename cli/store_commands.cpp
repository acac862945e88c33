#include "cli/store_commands.h"

#include <charconv>
#include <stdexcept>

#include "protocol/channel_types.h"
#include "reader/reader_platform.h"
#include "reader/recording.h"
#include "store/recording_import.h"

namespace korvex::cli {

namespace {

using reader::OutputFormat;
using store::Resolution;
using store::Rollup;
using store::RollupChannel;

// History is written in pieces of about this size, not a flush per line.
constexpr std::size_t kOutputChunk = 64 * 1024;

std::string Number(double value, int decimals) {
    char digits[64];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed, decimals);
    return {digits, written.ptr};
}

struct RollupFields {
    std::string_view name, unit;
    std::string min, mean, max, minRaw, maxRaw;  // empty without a good read
};

RollupFields Fields(const Rollup &rollup, std::size_t index) {
    const RollupChannel &channel = rollup.channels[index];
    const ChannelType *type = FindChannelType(channel.type);
    RollupFields fields{type ? type->name : std::string_view{}, type ? type->unit : std::string_view{}, {}, {}, {}, {},
                        {}};
    if (!channel.min || !channel.max) return fields;
    const ChannelValue low = ConvertReading(channel.type, *channel.min);
    const ChannelValue high = ConvertReading(channel.type, *channel.max);
    const double scale = type ? static_cast<double>(type->factor) : 1.0;
    const double offset = type ? static_cast<double>(type->offset) : 0.0;
    fields.min = Number(static_cast<double>(low.value), low.decimals);
    fields.max = Number(static_cast<double>(high.value), high.decimals);
    // One digit more than a reading has: a mean is finer than its readings.
    fields.mean = Number(*rollup.Mean(index) * scale + offset, low.decimals + 1);
    fields.minRaw = std::to_string(*channel.min);
    fields.maxRaw = std::to_string(*channel.max);
    return fields;
}

std::string JsonNumber(const std::string &text) { return text.empty() ? "null" : text; }

std::string RollupCsv(const Rollup &rollup) {
    const std::string start = reader::CsvField(reader::MillisecondTimestamp(rollup.start)) + ',' +
                              reader::CsvField(reader::MillisecondTimestamp(rollup.start + rollup.width)) + ',' +
                              reader::CsvField(rollup.port) + ',';
    const std::string end = ',' + std::to_string(rollup.reads) + ',' + std::to_string(rollup.failed) + '\n';
    std::string lines;
    for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
        const RollupFields f = Fields(rollup, i);
        lines += start + reader::CsvField(f.name) + ',' + f.min + ',' + f.mean + ',' + f.max + ',' +
                 reader::CsvField(f.unit) + ',' + f.minRaw + ',' + f.maxRaw + end;
    }
    return lines;
}

std::string RollupJson(const Rollup &rollup) {
    std::string line = "{\"start\":" + reader::JsonString(reader::MillisecondTimestamp(rollup.start)) +
                       ",\"end\":" + reader::JsonString(reader::MillisecondTimestamp(rollup.start + rollup.width)) +
                       ",\"port\":" + reader::JsonString(rollup.port) + ",\"reads\":" + std::to_string(rollup.reads) +
                       ",\"failed\":" + std::to_string(rollup.failed) + ",\"channels\":[";
    for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
        const RollupFields f = Fields(rollup, i);
        if (i > 0) line += ',';
        line += "{\"channel\":" + reader::JsonString(f.name) + ",\"min\":" + JsonNumber(f.min) +
                ",\"mean\":" + JsonNumber(f.mean) + ",\"max\":" + JsonNumber(f.max) +
                ",\"unit\":" + reader::JsonString(f.unit) + ",\"min_raw\":" + JsonNumber(f.minRaw) +
                ",\"max_raw\":" + JsonNumber(f.maxRaw) + '}';
    }
    return line + "]}\n";
}

std::string RollupText(const Rollup &rollup) {
    std::string line = reader::LocalTimestamp(rollup.start) + ' ' + DurationText(rollup.width) + ' ' + rollup.port + ':';
    const char *separator = " ";
    for (std::size_t i = 0; i < rollup.channels.size(); ++i) {
        const RollupFields f = Fields(rollup, i);
        line.append(separator).append(f.name).append(" ");
        if (f.min.empty())
            line += "-";
        else
            line.append(f.min).append(" .. ").append(f.max).append(" ").append(f.unit).append(", mean ").append(f.mean);
        separator = "; ";
    }
    return line + "; " + std::to_string(rollup.reads) + " reads, " + std::to_string(rollup.failed) + " failed\n";
}

std::string FormatRollup(OutputFormat format, const Rollup &rollup) {
    switch (format) {
    case OutputFormat::Csv: return RollupCsv(rollup);
    case OutputFormat::Json: return RollupJson(rollup);
    case OutputFormat::Text: break;
    }
    return RollupText(rollup);
}

class ChunkedOutput {
public:
    explicit ChunkedOutput(reader::Output &output) : output_(output) {}
    void Add(const std::string &text) {
        pending_ += text;
        if (pending_.size() >= kOutputChunk) Flush();
    }
    void Flush() {
        output_.Write(pending_);
        pending_.clear();
    }

private:
    reader::Output &output_;
    std::string pending_;
};

std::string SpanText(const store::Span &span) {
    if (!span.first) return "none";
    return reader::LocalTimestamp(*span.first) + " to " + reader::LocalTimestamp(*span.last);
}

std::string KeptText(const std::optional<std::chrono::milliseconds> &kept) {
    return kept ? "kept " + DurationText(*kept) : "kept forever";
}

}  // namespace

std::string DurationText(std::chrono::milliseconds duration) {
    using namespace std::chrono;
    const std::pair<milliseconds, const char *> units[] = {
        {hours(24), "d"}, {hours(1), "h"}, {minutes(1), "m"}, {seconds(1), "s"}};
    for (const auto &[unit, suffix] : units)
        if (duration.count() % unit.count() == 0) return std::to_string(duration / unit) + suffix;
    return std::to_string(duration.count()) + "ms";
}

void PrintHistory(const HistoryRequest &request, reader::Output &output) {
    store::Store store(request.store, store::Store::Mode::Read);
    const store::QueryResult found = store.Find(request.query);
    ChunkedOutput out(output);
    if (request.format == OutputFormat::Csv)
        out.Add(std::string(found.resolution == Resolution::Raw ? reader::kCsvHeader : kRollupCsvHeader));
    for (const reader::Reading &reading : found.readings) out.Add(reader::FormatReading(request.format, reading));
    for (const Rollup &rollup : found.rollups) out.Add(FormatRollup(request.format, rollup));
    out.Flush();
}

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
    std::string text = storeFile + ": korvex store version " + std::to_string(summary.schemaVersion) + ", " +
                       Number(static_cast<double>(summary.bytes) / 1e6, 1) + " MB\n";
    text += "retention: raw readings " + KeptText(summary.retention.keepRaw) + ", rollups " +
            KeptText(summary.retention.keepRollups) + "\n";
    text += "raw readings: " + SpanText(summary.raw) + "\n";
    text += "1-minute rollups: " + SpanText(summary.minuteRollups) + "\n";
    text += "1-hour rollups: " + SpanText(summary.hourRollups) + "\n";
    text += std::to_string(summary.loggers.size()) + " loggers (reads counted from the hourly rollups):\n";
    for (const store::LoggerSummary &logger : summary.loggers)
        text += "  " + logger.port + " (" + logger.portId + "): hours " + SpanText(logger.span) + ", " +
                std::to_string(logger.reads) + " reads, " + std::to_string(logger.failed) + " failed\n";
    return text;
}

}  // namespace korvex::cli
