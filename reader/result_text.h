// Result codes of the link library as sentences for people.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvex_1_results.h"

namespace korvex::reader {

// The library call a result came from; -1 and -2 mean different things
// for opening, closing and exchanging.
enum class LibraryCall {
    Open = KORVEX_FUNCTION_OPEN_COMPORT,
    Close = KORVEX_FUNCTION_CLOSE_COMPORT,
    WakeUp = KORVEX_FUNCTION_WAKE_UP,
    TxRx = KORVEX_FUNCTION_TXRX,
};

// "the port is not open" and the like.
std::string_view ResultSentence(LibraryCall call, std::int32_t result);

// The sentence for a failed open of `port` that took `openTook`: for -2 the
// reason the system shows (missing, permission, busy, not a terminal) where
// it shows one.
std::string OpenFailureSentence(const std::string &port, std::int32_t result, std::chrono::milliseconds openTook);

// "PORT: sentence (code)", the line printed on stderr for a failed call.
std::string ResultReport(std::string_view port, std::string_view sentence, std::int32_t result);
std::string ResultReport(std::string_view port, LibraryCall call, std::int32_t result);

}  // namespace korvex::reader
