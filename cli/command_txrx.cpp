// txrx: one request frame, its result code and the reply bytes.
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "cli/single_port.h"
#include "reader/output_file.h"
#include "reader/result_text.h"

namespace korvex::cli {
namespace {

// The high four bits come first and there are always two digits: 0x0A gives "0A" and 0x3F gives
// "3F".
std::string HexByte(std::uint8_t byte) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0xF]};
}

}  // namespace

int RunTxRx(const TxRxOptions &options) {
    SinglePort port(options.port);
    if (!port.IsOpen()) return kExitFailed;
    ReplyBytes r{};
    const auto &d = options.data;
    const std::int32_t result = TxRx(port.Slot(), options.command, options.subCommand, d[0], d[1], d[2], d[3], d[4],
                                     &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6]);
    // The result code leads the line whatever it is, so a failed exchange still puts its number on
    // standard output.
    std::string line = std::to_string(result);
    // Only these two results come with reply bytes; for others the zeros in r would look like a
    // reply.
    const bool replyWritten = result == KORVEX_OK || result == KORVEX_STATUS_CLASS_001;
    if (replyWritten)
        for (const std::uint8_t byte : r) line += ' ' + HexByte(byte);
    reader::Output::StandardOutput().Write(line + '\n');
    if (result != KORVEX_OK) ReportLine(reader::ResultReport(options.port, reader::LibraryCall::TxRx, result));
    // Closed in a statement of its own: inside the condition below, && would skip the call after a
    // failed exchange.
    const bool closed = port.Close();
    return result == KORVEX_OK && closed ? kExitOk : kExitFailed;
}

}  // namespace korvex::cli
