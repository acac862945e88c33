/*
 * Turns a library result code into a sentence and joins port, sentence and code into a report
 * line. For a device failure on open, the system's own reason is tried first.
 */
#include "reader/result_text.h"

#include <optional>

#include "korvex_1.h"
#include "ports/open_diagnosis.h"

namespace korvex::reader {

std::string_view ResultSentence(LibraryCall call, std::int32_t result) {
    return KorvexResultText(static_cast<KorvexFunction>(call), result);
}

std::string OpenFailureSentence(const std::string &port, std::int32_t result, std::chrono::milliseconds openTook) {
    if (result == KORVEX_DEVICE)
        if (std::optional<std::string> reason = ports::WhyOpenFails(port, openTook)) return *reason;
    // Reached for other results, and for a device failure for which WhyOpenFails finds no reason.
    return std::string(ResultSentence(LibraryCall::Open, result));
}

std::string ResultReport(std::string_view port, std::string_view sentence, std::int32_t result) {
    return std::string(port) + ": " + std::string(sentence) + " (" + std::to_string(result) + ")";
}

std::string ResultReport(std::string_view port, LibraryCall call, std::int32_t result) {
    return ResultReport(port, ResultSentence(call, result), result);
}

}  // namespace korvex::reader
