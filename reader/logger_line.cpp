/*
 * Runs one logger's exchanges on its library slot and turns the outcome, good or bad, into a
 * Reading. Open has to succeed before Read or Probe is of use. Read sends two requests with a
 * pause between them; the result of the last one sent decides whether values are filled in and
 * whether the line is closed. The open flag is the only member a read changes.
 */
#include "reader/logger_line.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "reader/port_id.h"
#include "reader/result_text.h"

namespace korvex::reader {
namespace {

RequestFields ValueRequestFor(const Channels &channels) {
    // Starting from the defaults keeps all three places filled: a single channel replaces the
    // first default and leaves the other two. A fourth would be written past the array, so
    // CheckChannels must have passed.
    ValueChannels types = kDefaultChannels;
    std::ranges::copy(channels, types.begin());
    return ValueRequest(types);
}

}  // namespace

void CheckChannels(const Channels &channels) {
    if (channels.empty() || channels.size() > kDefaultChannels.size())
        throw std::invalid_argument("one to three channels");
}

bool LineGone(std::int32_t result) {
    return result == KORVEX_CLEAR_ERROR || result == KORVEX_PURGE || result == KORVEX_WRITE ||
           result == KORVEX_SHORT_WRITE || result == KORVEX_READ;
}

ReadingTime ReadingTimeNow() { return std::chrono::floor<std::chrono::milliseconds>(ReadingClock::now()); }

LoggerLine::LoggerLine(std::string port, std::int32_t slot)
    : port_(std::move(port)), id_(PortId(port_)), slot_(slot) {}

std::int32_t LoggerLine::Open() {
    const auto started = std::chrono::steady_clock::now();
    const std::int32_t result = OpenComport(slot_, port_.c_str());
    lastOpenTook_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    open_ = result == KORVEX_OK;
    return result;
}

std::optional<Reading> LoggerLine::Read(const Channels &channels, const Pause &pause) {
    CheckChannels(channels);
    ReplyBytes reply{};
    std::int32_t result = SendLoggerRequest(TxRx, slot_, kPreparatoryRequest, reply);
    if (result == KORVEX_OK) {
        // A cancelled pause leaves the port open and yields no Reading, not even a failed one.
        if (!pause(kPreparationTime)) return std::nullopt;
        result = SendLoggerRequest(TxRx, slot_, ValueRequestFor(channels), reply);
    }
    if (LineGone(result)) Close();
    if (result != KORVEX_OK)
        return WithoutValues(channels, result, std::string(ResultSentence(LibraryCall::TxRx, result)));
    Reading reading = WithoutValues(channels, KORVEX_OK, {});
    const ValueReadings raw = ValueReplyReadings(reply);
    // Stops at the channels asked for, so readings of the filled-in defaults are dropped.
    for (std::size_t k = 0; k < reading.channels.size(); ++k) reading.channels[k].raw = raw[k];
    return reading;
}

Reading LoggerLine::WithoutValues(const Channels &channels, std::int32_t result, std::string error) const {
    Reading reading{ReadingTimeNow(), port_, id_, result, std::move(error), {}};
    reading.channels.reserve(channels.size());
    for (const std::int32_t type : channels) reading.channels.push_back({type, std::nullopt});
    return reading;
}

// Leaves the port open whatever the result; only Read acts on a lost line.
std::int32_t LoggerLine::Probe() const {
    ReplyBytes reply{};
    return SendLoggerRequest(TxRx, slot_, kPreparatoryRequest, reply);
}

std::int32_t LoggerLine::Close() {
    if (!open_) return KORVEX_OK;
    // Cleared before the call, so the port counts as closed even when CloseComport fails.
    open_ = false;
    return CloseComport(slot_);
}

bool LoggerLine::SleepFor(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
    return true;
}

}  // namespace korvex::reader
