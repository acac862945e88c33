#include "reader/logger_line.h"

#include <thread>

namespace korvex::reader {

bool LineGone(std::int32_t result) {
    return result == KORVEX_CLEAR_ERROR || result == KORVEX_PURGE || result == KORVEX_WRITE ||
           result == KORVEX_SHORT_WRITE || result == KORVEX_READ;
}

std::int32_t LoggerLine::Open() {
    const std::int32_t result = OpenComport(slot_, port_.c_str());
    open_ = result == KORVEX_OK;
    return result;
}

LoggerLine::Outcome LoggerLine::Read(const RequestFields &valueRequest, const Pause &pause) {
    Outcome outcome;
    outcome.result = SendLoggerRequest(TxRx, slot_, kPreparatoryRequest, outcome.reply);
    if (outcome.result == KORVEX_OK) {
        if (!pause(kPreparationTime)) {
            outcome.cancelled = true;
            return outcome;
        }
        outcome.result = SendLoggerRequest(TxRx, slot_, valueRequest, outcome.reply);
    }
    if (LineGone(outcome.result)) Close();
    return outcome;
}

std::int32_t LoggerLine::Probe(ReplyBytes &reply) const {
    return SendLoggerRequest(TxRx, slot_, kPreparatoryRequest, reply);
}

std::int32_t LoggerLine::Close() {
    if (!open_) return KORVEX_OK;
    open_ = false;
    return CloseComport(slot_);
}

bool LoggerLine::SleepFor(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
    return true;
}

}  // namespace korvex::reader
