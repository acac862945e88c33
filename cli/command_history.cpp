// history: what a store holds, raw readings or rollups, on standard output.
#include <string>

#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/store_commands.h"
#include "pgstore/open_store.h"
#include "protocol/utf8_path.h"
#include "store/history_records.h"

namespace korvex::cli {

namespace {

// History is written in pieces of about this size, not a flush per line.
constexpr std::size_t kOutputChunk = 64 * 1024;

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

}  // namespace

int RunHistory(const HistoryRequest &request) {
    reader::Output output = reader::Output::StandardOutput();
    PrintHistory(request, output);
    output.Close();
    return kExitOk;
}

void PrintHistory(const HistoryRequest &request, reader::Output &output) {
    ChunkedOutput out(output);
    if (request.alarms) {
        // Alarms are kept by the store file of the korvex that raised them.
        if (pgstore::IsPostgresUrl(request.store))
            throw UsageError("--alarms reads a store file; a PostgreSQL store holds no alarms", "history");
        store::Store store(Utf8Path(request.store), store::Store::Mode::Read);
        if (request.format == reader::OutputFormat::Csv) out.Add(std::string(store::kAlarmCsvHeader));
        for (const store::AlarmRecord &alarm : store.FindAlarms(request.query))
            out.Add(store::FormatAlarm(request.format, alarm));
        return out.Flush();
    }
    const auto store = pgstore::OpenForReading(request.store);
    const store::QueryResult found = store->Find(request.query);
    if (request.format == reader::OutputFormat::Csv)
        out.Add(std::string(store::HistoryCsvHeader(found.resolution)));
    for (const reader::Reading &reading : found.readings) out.Add(reader::FormatReading(request.format, reading));
    for (const store::Rollup &rollup : found.rollups) out.Add(store::FormatRollup(request.format, rollup));
    out.Flush();
}

}  // namespace korvex::cli
