// The Telnet side of an rfc2217:// port: option negotiation (binary both
// ways, the com-port option), the com-port settings and purge with the
// server's answers (the command number plus 100), 0xFF doubling, and the
// Telnet commands taken out of the received stream. Pure logic on bytes; the
// network backend moves them over the socket. Fixed storage only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/line.h"

namespace korvex::net {

namespace telnet {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
inline constexpr std::uint8_t kSubnegotiation = 250, kSubnegotiationEnd = 240;
inline constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
}  // namespace telnet

// The com-port option's commands from client to server.
namespace comport {
inline constexpr std::uint8_t kSignature = 0, kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5, kPurgeData = 12;
inline constexpr std::uint8_t kServerAnswer = 100;  // added to the command it answers
inline constexpr std::uint8_t kParityNone = 1, kParityEven = 3;
inline constexpr std::uint8_t kNoFlowControl = 1, kDtrOff = 9, kRtsOff = 12;
inline constexpr std::uint8_t kPurgeReceived = 1;  // what the server holds from the line
}  // namespace comport

// Longest Telnet sequence the session writes for one request: all settings.
inline constexpr std::size_t kSettingsRequestBytes = 96;
// A frame with every byte doubled.
inline constexpr std::size_t kEscapedFrameBytes = 2 * kFrameSize;

class TelnetSession {
public:
    // Our requests on connecting: binary both ways, the com-port option.
    static constexpr std::array<std::uint8_t, 9> kGreeting{
        telnet::kIac, telnet::kWill, telnet::kBinary, telnet::kIac, telnet::kDo,
        telnet::kBinary, telnet::kIac, telnet::kWill, telnet::kComPort};

    // Starts afresh for a new connection, with the greeting's requests pending.
    void Begin();

    // Takes in received bytes: Telnet commands are acted on, and the data
    // bytes are moved to the front of `bytes`; returns how many. Data that
    // the server sent before answering the latest purge is dropped.
    std::size_t Take(std::uint8_t *bytes, std::size_t length);

    // Answers to the server's negotiation, to be sent; cleared once sent.
    const std::uint8_t *Outbox() const { return outbox_.data(); }
    std::size_t OutboxSize() const { return outboxSize_; }
    void ClearOutbox() { outboxSize_ = 0; }

    // Every request of the greeting has been answered; Granted: all with yes.
    bool Negotiated() const;
    bool Granted() const;

    // Asks for the server's signature: a round trip through the com-port
    // option that a server busy with another client never completes.
    std::size_t SignatureRequest(std::uint8_t (&out)[kSettingsRequestBytes]);
    bool SignatureAnswered() const { return signatureAnswered_; }

    // Writes the requests that set up `line` (modem lines off, then baud
    // rate, data bits, parity, stop bits, no flow control) into `out` and
    // returns their length; the answers count from here.
    std::size_t SettingsRequest(const LineSettings &line, std::uint8_t (&out)[kSettingsRequestBytes]);
    // The server answered every setting it must answer; Match: with the
    // values asked for. A server that cannot drive the modem lines (a
    // pseudo-terminal behind it) leaves those unanswered, which is accepted;
    // an answer that reports a line still on is not.
    bool SettingsAnswered() const;
    bool SettingsMatch(const LineSettings &line) const;

    // Writes a purge of what the server holds from the line into `out`.
    std::size_t PurgeRequest(std::uint8_t (&out)[kSettingsRequestBytes]);
    // Every purge asked for has been answered.
    bool PurgeAnswered() const { return purgesUnanswered_ == 0; }

    // Doubles every 0xFF of `data` (at most a frame) into `out`; returns the length written.
    static std::size_t Escape(const std::uint8_t *data, std::size_t length, std::uint8_t (&out)[kEscapedFrameBytes]);
    // How many of the `length` bytes of `data` the first `escapedLength`
    // bytes of its escaped form carry in full.
    static std::size_t CarriedBytes(const std::uint8_t *data, std::size_t length, std::size_t escapedLength);

private:
    enum class Stage : std::uint8_t { Data, Command, Option, Subnegotiation, SubnegotiationCommand };
    enum class Option : std::uint8_t { Off, Requested, On, Refused };
    // The settings whose answers are kept.
    enum Answer : std::uint8_t { kBaudRate, kDataSize, kParity, kStopSize, kFlowControl, kDtr, kRts, kAnswerCount };

    void Negotiate(std::uint8_t verb, std::uint8_t option);
    void Agree(Option &state, std::uint8_t yes, std::uint8_t no, std::uint8_t option, bool asked);
    void Subnegotiated();
    void Queue(std::uint8_t verb, std::uint8_t option);
    void Record(Answer answer, std::uint32_t value);

    Stage stage_ = Stage::Data;
    std::uint8_t verb_ = 0;
    std::array<std::uint8_t, 16> sub_{};  // longer ones (a signature) are cut; only answers matter
    std::size_t subLength_ = 0;
    // Binary and suppress-go-ahead, ours and the server's; the com-port option, ours.
    Option ourBinary_ = Option::Off, serverBinary_ = Option::Off, ourComPort_ = Option::Off;
    Option ourGoAhead_ = Option::Off, serverGoAhead_ = Option::Off;
    bool signatureAnswered_ = false;
    std::uint32_t purgesUnanswered_ = 0;
    std::array<std::uint32_t, kAnswerCount> answers_{};
    std::uint32_t answered_ = 0;  // bit per Answer
    // Room for 21 answers per Take; a server that asks more at once gets no answer to the rest.
    std::array<std::uint8_t, 63> outbox_{};
    std::size_t outboxSize_ = 0;
};

}  // namespace korvex::net
