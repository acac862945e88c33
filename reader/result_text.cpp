#include "result_text.h"

#include <algorithm>
#include <array>
#include <optional>

#include "korvex_1.h"

namespace korvex::reader {
namespace {

struct Sentence {
    std::int32_t result;
    std::optional<LibraryCall> onlyFor;  // none: the same for every call
    std::string_view text;
};

constexpr std::array kSentences{
    Sentence{KORVEX_REQUEST_REFUSED, {}, "the request form is not permitted; nothing was sent"},
    Sentence{KORVEX_STATUS_CLASS_001, {}, "the logger answered with status class 001"},
    Sentence{KORVEX_SLOT_STATE, LibraryCall::Open, "the slot is already in use"},
    Sentence{KORVEX_SLOT_STATE, {}, "the port is not open"},
    Sentence{KORVEX_DEVICE, LibraryCall::Close, "the port could not be closed"},
    Sentence{KORVEX_DEVICE, {}, "the device could not be opened: missing, busy or not a serial port"},
    Sentence{KORVEX_LINE_SETTINGS, {}, "the port refused the line settings"},
    Sentence{KORVEX_QUEUE_SIZES, {}, "the port refused the queue sizes"},
    Sentence{KORVEX_TIMEOUTS, {}, "the port refused the time-outs"},
    Sentence{KORVEX_CLEAR_ERROR, {}, "the line is gone: the port's error state could not be cleared"},
    Sentence{KORVEX_PURGE, {}, "the port's queues could not be discarded"},
    Sentence{KORVEX_WRITE, {}, "writing the request failed"},
    Sentence{KORVEX_SHORT_WRITE, {}, "the request was written only in part"},
    Sentence{KORVEX_READ, {}, "reading the reply failed or the line hung up"},
    Sentence{KORVEX_NO_REPLY, {}, "no reply within 508 ms"},
    Sentence{KORVEX_SHORT_REPLY, {}, "the reply was shorter than 8 bytes"},
    Sentence{KORVEX_BAD_CHECKSUM, {}, "the reply's checksum was wrong"},
    Sentence{KORVEX_ZERO_REPLY, {}, "the reply was eight zero bytes"},
};

constexpr std::string_view kUnknownResult = "the library gave an unknown result";

}  // namespace

std::string_view ResultSentence(LibraryCall call, std::int32_t result) {
    const auto found = std::ranges::find_if(kSentences, [&](const Sentence &sentence) {
        return sentence.result == result && (!sentence.onlyFor || *sentence.onlyFor == call);
    });
    return found == kSentences.end() ? kUnknownResult : found->text;
}

std::string ResultReport(std::string_view port, std::string_view sentence, std::int32_t result) {
    return std::string(port) + ": " + std::string(sentence) + " (" + std::to_string(result) + ")";
}

std::string ResultReport(std::string_view port, LibraryCall call, std::int32_t result) {
    return ResultReport(port, ResultSentence(call, result), result);
}

}  // namespace korvex::reader
