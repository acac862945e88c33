/*
 * Opens one port on a fixed slot for the lifetime of an object and reports a failed open or an
 * explicit close through ReportLine instead of throwing, so callers test IsOpen() before using the
 * slot.
 */
#include "cli/single_port.h"

#include "cli/report.h"
#include "reader/result_text.h"

namespace korvex::cli {
namespace {

constexpr std::int32_t kOnlySlot = 0;

}  // namespace

SinglePort::SinglePort(std::string port) : line_(std::move(port), kOnlySlot) {
    if (const std::int32_t result = line_.Open(); result != KORVEX_OK)
        ReportLine(reader::ResultReport(Name(), reader::OpenFailureSentence(Name(), result, line_.LastOpenTook()), result));
}

// The result is dropped here; call Close() first where a failure must be told.
SinglePort::~SinglePort() { line_.Close(); }

bool SinglePort::Close() {
    const std::int32_t result = line_.Close();
    if (result == KORVEX_OK) return true;
    ReportLine(reader::ResultReport(Name(), reader::LibraryCall::Close, result));
    return false;
}

}  // namespace korvex::cli
