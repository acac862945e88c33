#include "demo/link_1/form_logic.h"

#include "demo/link_1/Interface_DLL_1.h"

namespace korvex::demo::link_1 {
namespace {

constexpr std::array<std::int32_t, 2> kLoggerSlots{0, 1};

LoggerExchange OnSlot(std::int32_t slot) {
    return [slot](const RequestFields &request, ReplyBytes &reply) {
        return SendLoggerRequest(&TxRx, slot, request, reply);
    };
}

}  // namespace

std::string FormLogic::Open(std::size_t logger, const std::string &portName) {
    return std::to_string(OpenComport(kLoggerSlots[logger], portName.c_str()));
}

// The library has no "not open" for a slot: both loggers take part, and a
// slot that was never opened answers -1.
ReadOutcome FormLogic::Read(const std::array<ValueChannels, 2> &channelTypes, std::string_view decimalSeparator) {
    return ReadLoggers({LoggerToRead{true, channelTypes[0], OnSlot(kLoggerSlots[0])},
                        LoggerToRead{true, channelTypes[1], OnSlot(kLoggerSlots[1])}},
                       decimalSeparator);
}

}  // namespace korvex::demo::link_1
