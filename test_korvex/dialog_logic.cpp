#include "test_korvex/dialog_logic.h"

#include <charconv>
#include <thread>

#include "protocol/channel_types.h"

namespace {

constexpr std::int32_t kSlot = 0;
// The pressure panel reads channel types 0, 1 and 2; channel 1 is the pressure.
constexpr korvex::ValueChannels kValueChannelTypes{korvex::kPressureChannel, 1, 2};
// The pressure channel counts tenths of a millibar.
constexpr unsigned kPressureCountsPerMbar = 10;

}  // namespace

std::int32_t ParseResultText(const std::string &text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Whole tenths, so the text is exact and the same in every locale.
std::string PressureText(const korvex::ReplyBytes &reply) {
    const unsigned counts = korvex::ChannelHighByte(reply, 0) * 256u + korvex::ChannelLowByte(reply, 0);
    return std::to_string(counts / kPressureCountsPerMbar) + "." + std::to_string(counts % kPressureCountsPerMbar) +
           " mbar";
}

void DialogLogic::GetDllVersion() {
    if (entryPoints_.GetDLLVersion) fields.versionResult = entryPoints_.GetDLLVersion();
}

void DialogLogic::OpenComport() {
    if (entryPoints_.OpenComport) fields.openResult = entryPoints_.OpenComport(kSlot, fields.portName.c_str());
}

void DialogLogic::CloseComport() {
    if (entryPoints_.CloseComport) fields.closeResult = entryPoints_.CloseComport(kSlot);
}

void DialogLogic::GetValue() {
    if (entryPoints_.WakeUp && entryPoints_.TxRx) ReadPressure();
}

std::int32_t DialogLogic::Request(const korvex::RequestFields &request, korvex::ReplyBytes &reply) const {
    return korvex::SendLoggerRequest(entryPoints_.TxRx, kSlot, request, reply);
}

// Wakes the logger, prepares it, waits, and asks for channels 0-2; each step
// runs only while the previous ones succeeded, but the wait always happens.
void DialogLogic::ReadPressure() {
    korvex::ReplyBytes reply{};
    fields.valueResult = entryPoints_.WakeUp(kSlot);
    if (fields.valueResult == 0) fields.valueResult = Request(korvex::kPreparatoryRequest, reply);
    std::this_thread::sleep_for(korvex::kPreparationTime);
    if (fields.valueResult == 0) fields.valueResult = Request(korvex::ValueRequest(kValueChannelTypes), reply);
    if (fields.valueResult == 0) fields.valueText = PressureText(reply);
}
