/*
 * Parses the stream from a Telnet server and builds the requests that go the other way. Begin
 * comes first; Take then sorts the received bytes into data, option negotiation and com-port
 * answers, and passes the last two to Negotiate and Subnegotiated. These change the option states,
 * the answer record and the purge count that the query methods read. Negotiation replies collect
 * in an outbox for the caller to send, while request methods write straight into the caller's
 * buffer.
 */
#include "link/telnet_session.h"

namespace korvex::net {
namespace {

using namespace telnet;

constexpr std::uint32_t Bit(unsigned answer) { return 1u << answer; }

}  // namespace

void TelnetSession::Begin() {
    *this = TelnetSession{};
    // These are the options kGreeting asks for, so the two must change together. Requested is how
    // Agree tells a reply to our own request, which needs no answer, from a new demand.
    ourBinary_ = serverBinary_ = ourComPort_ = Option::Requested;
}

// The parser state lives in members, so a sequence cut off at the end of one call goes on in the
// next. Writing in place works because kept never passes i. Example: with no purge open, 41 FF FF
// 42 becomes 41 FF 42 and the result is 3.
std::size_t TelnetSession::Take(std::uint8_t *bytes, std::size_t length) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (stage_) {
            case Stage::Data:
                if (byte == kIac) stage_ = Stage::Command;
                else if (purgesUnanswered_ == 0) bytes[kept++] = byte;
                break;
            case Stage::Command:
                stage_ = Stage::Data;
                if (byte == kIac && purgesUnanswered_ == 0) bytes[kept++] = byte;  // a doubled 0xFF
                else if (byte >= kWill && byte <= kDont) verb_ = byte, stage_ = Stage::Option;
                else if (byte == kSubnegotiation) subLength_ = 0, stage_ = Stage::Subnegotiation;
                break;  // no-operation, go-ahead and the like change nothing here
            case Stage::Option:
                Negotiate(verb_, byte);
                stage_ = Stage::Data;
                break;
            case Stage::Subnegotiation:
                if (byte == kIac) stage_ = Stage::SubnegotiationCommand;
                else if (subLength_ < sub_.size()) sub_[subLength_++] = byte;
                break;
            case Stage::SubnegotiationCommand:
                if (byte == kIac) {
                    if (subLength_ < sub_.size()) sub_[subLength_++] = byte;
                    stage_ = Stage::Subnegotiation;
                } else {
                    // Any command other than the end mark abandons the subnegotiation without
                    // acting on it.
                    if (byte == kSubnegotiationEnd) Subnegotiated();
                    stage_ = Stage::Data;
                }
                break;
        }
    }
    return kept;
}

// An answer is sent only when it changes what was agreed, so that two sides
// never echo each other's answers for ever. Options we do not know are refused.
void TelnetSession::Negotiate(std::uint8_t verb, std::uint8_t option) {
    // WILL and WONT speak of the server's side of an option, DO and DONT of ours, which is why
    // binary and suppress-go-ahead have two states each.
    const bool serverWill = verb == kWill || verb == kWont;
    const bool yes = verb == kWill || verb == kDo;
    Option *state = nullptr;
    if (option == kBinary) state = serverWill ? &serverBinary_ : &ourBinary_;
    else if (option == kSuppressGoAhead) state = serverWill ? &serverGoAhead_ : &ourGoAhead_;
    else if (option == kComPort && !serverWill) state = &ourComPort_;
    if (state == nullptr) {
        // A WONT or DONT already matches what we hold, so it gets no answer. A server's WILL for
        // the com-port option also ends here and gets DONT.
        if (yes) Queue(serverWill ? kDont : kWont, option);
        return;
    }
    Agree(*state, serverWill ? kDo : kWill, serverWill ? kDont : kWont, option, yes);
}

// Example: after the greeting ourBinary_ is Requested. The server's DO turns it On in silence, and
// a repeated DO changes nothing. A DONT while Requested gives Refused, also in silence, but a DONT
// while On is answered with WONT and gives Off.
void TelnetSession::Agree(Option &state, std::uint8_t yes, std::uint8_t no, std::uint8_t option, bool asked) {
    if (asked) {
        if (state == Option::Off || state == Option::Refused) Queue(yes, option);
        state = Option::On;
    } else {
        if (state == Option::On) Queue(no, option);
        state = state == Option::Requested ? Option::Refused : Option::Off;
    }
}

void TelnetSession::Queue(std::uint8_t verb, std::uint8_t option) {
    // An answer goes in whole or not at all; a cut one would make the server take the next bytes
    // for its missing part.
    if (outboxSize_ + 3 > outbox_.size()) return;
    outbox_[outboxSize_++] = kIac;
    outbox_[outboxSize_++] = verb;
    outbox_[outboxSize_++] = option;
}

// A later answer for the same setting replaces the earlier one. The bit tells an answered zero
// from no answer.
void TelnetSession::Record(Answer answer, std::uint32_t value) {
    answers_[answer] = value;
    answered_ |= Bit(answer);
}

void TelnetSession::Subnegotiated() {
    if (subLength_ < 2 || sub_[0] != kComPort || sub_[1] < comport::kServerAnswer) return;
    const std::uint8_t command = sub_[1] - comport::kServerAnswer;
    // Handled before the check for a value byte, since the text of a signature may be empty.
    if (command == comport::kSignature) {
        signatureAnswered_ = true;
        return;
    }
    if (subLength_ < 3) return;
    const std::uint8_t value = sub_[2];
    switch (command) {
        case comport::kPurgeData:
            if (purgesUnanswered_ > 0) --purgesUnanswered_;
            break;
        case comport::kSetBaudRate:
            // Two leading bytes and four value bytes, highest first: 00 00 25 80 gives 9600. With
            // any other length nothing is recorded and the baud rate counts as unanswered.
            if (subLength_ == 6)
                Record(kBaudRate, std::uint32_t{sub_[2]} << 24 | std::uint32_t{sub_[3]} << 16 |
                                      std::uint32_t{sub_[4]} << 8 | sub_[5]);
            break;
        case comport::kSetDataSize: Record(kDataSize, value); break;
        case comport::kSetParity: Record(kParity, value); break;
        case comport::kSetStopSize: Record(kStopSize, value); break;
        // Three settings share this command, so each is recorded apart; in one record, the answer
        // about RTS would overwrite the one about DTR.
        case comport::kSetControl:
            // The values of one SET-CONTROL answer tell which setting it reports.
            if (value <= 3 || value == 17 || value == 19) Record(kFlowControl, value);
            else if (value >= 7 && value <= 9) Record(kDtr, value);
            else if (value >= 10 && value <= 12) Record(kRts, value);
            break;
        default: break;
    }
}

// Off counts as answered too, so the result means something only after Begin.
bool TelnetSession::Negotiated() const {
    return ourBinary_ != Option::Requested && serverBinary_ != Option::Requested && ourComPort_ != Option::Requested;
}

bool TelnetSession::Granted() const {
    return ourBinary_ == Option::On && serverBinary_ == Option::On && ourComPort_ == Option::On;
}

namespace {

// Appends one com-port command with its value bytes (0xFF doubled).
class RequestWriter {
public:
    explicit RequestWriter(std::uint8_t (&out)[kSettingsRequestBytes]) : out_(out) {}
    // Writes the low `width` bytes of the value, highest first. Example: 65280 in four bytes goes
    // out as 00 00 FF FF 00. A width of 0 sends the command without a value.
    void Command(std::uint8_t command, std::uint32_t value, unsigned width) {
        Put(kIac), Put(kSubnegotiation), Put(kComPort), Put(command);
        for (unsigned shift = 8 * width; shift > 0;) {
            shift -= 8;
            const auto byte = static_cast<std::uint8_t>(value >> shift);
            Put(byte);
            if (byte == kIac) Put(kIac);
        }
        Put(kIac), Put(kSubnegotiationEnd);
    }
    std::size_t Length() const { return length_; }

private:
    // There is no bounds check, so a new command must be counted against the buffer.
    // SettingsRequest needs at most 62 bytes: six one-byte commands of up to 8 and the baud rate
    // of up to 14.
    void Put(std::uint8_t byte) { out_[length_++] = byte; }
    std::uint8_t (&out_)[kSettingsRequestBytes];
    std::size_t length_ = 0;
};

std::uint8_t ParityCode(const LineSettings &line) { return line.parity ? comport::kParityEven : comport::kParityNone; }

}  // namespace

// Modem lines first: the server answers in order, so by the time the last
// setting is answered an answer about them would have come too.
std::size_t TelnetSession::SettingsRequest(const LineSettings &line, std::uint8_t (&out)[kSettingsRequestBytes]) {
    // Old values stay in answers_, but SettingsMatch ignores a value whose bit is not set.
    answered_ = 0;
    RequestWriter writer(out);
    writer.Command(comport::kSetControl, comport::kDtrOff, 1);
    writer.Command(comport::kSetControl, comport::kRtsOff, 1);
    writer.Command(comport::kSetBaudRate, line.baudRate, 4);
    writer.Command(comport::kSetDataSize, line.dataBits, 1);
    writer.Command(comport::kSetParity, ParityCode(line), 1);
    writer.Command(comport::kSetStopSize, line.stopBits, 1);
    writer.Command(comport::kSetControl, comport::kNoFlowControl, 1);
    return writer.Length();
}

bool TelnetSession::SettingsAnswered() const {
    constexpr std::uint32_t required = Bit(kBaudRate) | Bit(kDataSize) | Bit(kParity) | Bit(kStopSize) | Bit(kFlowControl);
    return (answered_ & required) == required;
}

bool TelnetSession::SettingsMatch(const LineSettings &line) const {
    const auto answeredAs = [this](Answer answer, std::uint32_t value) {
        return (answered_ & Bit(answer)) != 0 && answers_[answer] == value;
    };
    const auto unansweredOr = [this](Answer answer, std::uint32_t value) {
        return (answered_ & Bit(answer)) == 0 || answers_[answer] == value;
    };
    return answeredAs(kBaudRate, line.baudRate) && answeredAs(kDataSize, line.dataBits) &&
           answeredAs(kParity, ParityCode(line)) && answeredAs(kStopSize, line.stopBits) &&
           answeredAs(kFlowControl, comport::kNoFlowControl) && unansweredOr(kDtr, comport::kDtrOff) &&
           unansweredOr(kRts, comport::kRtsOff);
}

std::size_t TelnetSession::SignatureRequest(std::uint8_t (&out)[kSettingsRequestBytes]) {
    RequestWriter writer(out);
    writer.Command(comport::kSignature, 0, 0);
    return writer.Length();
}

std::size_t TelnetSession::PurgeRequest(std::uint8_t (&out)[kSettingsRequestBytes]) {
    // Counted when the request is written, so Take drops data from here on. A purge that is never
    // answered blocks all data until Begin.
    ++purgesUnanswered_;
    RequestWriter writer(out);
    writer.Command(comport::kPurgeData, comport::kPurgeReceived, 1);
    return writer.Length();
}

std::size_t TelnetSession::Escape(const std::uint8_t *data, std::size_t length,
                                  std::uint8_t (&out)[kEscapedFrameBytes]) {
    std::size_t written = 0;
    // Room for two bytes is required before each step, so a doubled 0xFF is never split.
    for (std::size_t i = 0; i < length && written + 2 <= kEscapedFrameBytes; ++i) {
        out[written++] = data[i];
        if (data[i] == kIac) out[written++] = kIac;
    }
    return written;
}

// Example: 41 FF 42 is escaped as 41 FF FF 42. If 2 of those bytes were sent, only the 41 is
// carried in full and the result is 1; with 3 sent it is 2.
std::size_t TelnetSession::CarriedBytes(const std::uint8_t *data, std::size_t length, std::size_t escapedLength) {
    std::size_t carried = 0;
    for (std::size_t used = 0; carried < length; ++carried) {
        used += data[carried] == kIac ? 2 : 1;
        if (used > escapedLength) break;
    }
    return carried;
}

}  // namespace korvex::net
