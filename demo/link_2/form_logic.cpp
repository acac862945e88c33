/*
 * Opens, reads and closes two loggers that the library identifies by handle. Open parses the port
 * text and stores the returned handle in Handle1 or Handle2. Read wraps both handles in
 * LoggerToRead entries for ReadLoggers, whose calls come back through Exchange to TxRx.
 */
#include "demo/link_2/form_logic.h"

#include <charconv>

#include "demo/link_2/Interface_DLL_2.h"

namespace korvex::demo::link_2 {
namespace {

std::int32_t Exchange(std::uint32_t handle, const RequestFields &request, ReplyBytes &reply) {
    std::uint16_t command = request.command, subCommand = request.subCommand;
    std::array<std::uint16_t, 5> d{request.data[0], request.data[1], request.data[2], request.data[3],
                                   request.data[4]};
    // Starts at zero, so a word that TxRx leaves unwritten becomes a reply byte of 0.
    std::array<std::uint16_t, 7> r{};
    const std::int32_t result =
        TxRx(handle, command, subCommand, d[0], d[1], d[2], d[3], d[4], r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    // The reply bytes travel in the low bytes of the 16-bit words.
    for (std::size_t i = 0; i < r.size(); ++i) reply[i] = static_cast<std::uint8_t>(r[i]);
    return result;
}

LoggerToRead Logger(std::uint32_t handle, const ValueChannels &channelTypes) {
    // The handle is captured by value because this parameter is gone by the time ReadLoggers calls
    // the exchange.
    return {handle != kKorvex2NoHandle, channelTypes,
            [handle](const RequestFields &request, ReplyBytes &reply) { return Exchange(handle, request, reply); }};
}

std::string_view TrimSpaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<std::int32_t> ParseInteger(std::string_view text) {
    text = TrimSpaces(text);
    // from_chars takes a minus but no plus, so one leading plus is dropped: "+12" gives 12. "+-5"
    // keeps its plus and is therefore rejected, as is a lone "+".
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Parsing must reach the last character, so "12a" fails; 2147483648 fails through error as out
    // of range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string NotAnIntegerMessage(std::string_view text) {
    std::string message(1, '\'');
    message.append(text).append("' is not a valid integer value.");
    return message;
}

std::optional<std::string> FormLogic::Open(std::size_t logger, std::string_view portText) {
    std::optional<std::int32_t> port = ParseInteger(portText);
    if (!port) return std::nullopt;
    std::uint32_t &handle = HandleOf(logger);
    handle = OpenComport(*port);
    // The handle is printed unsigned, so one with all bits set shows as 4294967295.
    return std::to_string(handle);
}

ReadOutcome FormLogic::Read(const std::array<ValueChannels, 2> &channelTypes,
                            std::string_view decimalSeparator) const {
    return ReadLoggers({Logger(Handle1, channelTypes[0]), Logger(Handle2, channelTypes[1])}, decimalSeparator);
}

void FormLogic::Close() {
    for (std::uint32_t *handle : {&Handle1, &Handle2})
        if (*handle != kKorvex2NoHandle) CloseComport(*handle);
}

}  // namespace korvex::demo::link_2
