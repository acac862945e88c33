/*
 * Plays a logger on the master side of a pseudo-terminal, while the host opens the slave side. One
 * thread cuts the incoming bytes into frames, records each, builds its reply, spoils it as the
 * chosen fault asks and sends it. Behaviour, readings, listener and the list of received frames
 * are shared with the caller's threads under one mutex. A second mutex guards writing to and
 * closing the master, so that a slow reply doesn't hold up the setters.
 */
#include "sim/logger_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace korvex::sim {
namespace {

using namespace std::chrono_literals;

// A partial frame older than this is line noise and is dropped, so that the
// simulator finds the frame boundary again as a real logger does.
constexpr auto kFrameGapTimeout = 50ms;
constexpr std::uint8_t kStatusClass001Reply = 0x25;
static_assert(IsStatusClass001(kStatusClass001Reply));
constexpr std::uint8_t kNoiseByte = 0xA5;
constexpr std::uint8_t kFirmwareMajor = 1, kFirmwareMinor = 2;
constexpr std::array<std::uint8_t, 4> kSerialNumber{0x12, 0x34, 0x56, 0x78};

[[noreturn]] void Fail(const char *what) {
    throw std::runtime_error(std::string("logger simulator: ") + what + ": " + std::strerror(errno));
}

// Raw mode passes bytes unchanged; otherwise the terminal would echo replies, hold input back
// until a newline and translate control characters inside binary frames.
void MakeRaw(int fd) {
    termios settings;
    if (tcgetattr(fd, &settings) != 0) Fail("tcgetattr");
    cfmakeraw(&settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) Fail("tcsetattr");
}

// How far each channel type's raw reading drifts when readings vary.
constexpr Readings kDriftAmplitudes{20, 30, 0, 0, 0, 500, 300, 88, 0, 50, 50};

}  // namespace

Readings PlausibleReadings() {
    // One value per channel type, in type order. A value left out would silently become 0, since
    // the array's size comes from Readings and not from the list.
    constexpr std::array<long double, std::tuple_size_v<Readings>> kValues{
        1002.6L, 23.4L, 0.012L, -0.020L, 1.000L, 45.23L, 22.15L, 21.49L, 0, 512, 1023};
    Readings readings{};
    for (std::size_t type = 0; type < readings.size(); ++type)
        readings[type] = EncodeReading(static_cast<std::int32_t>(type), kValues[type]);
    return readings;
}

Readings VariedReadings(const Readings &base, std::chrono::duration<double> elapsed,
                        std::chrono::seconds period) {
    if (period.count() <= 0) return base;
    // With a period of 60 s the sine is 1 at 15 s, 0 at 30 s and -1 at 45 s, so type 0 reads base
    // + 20, base and base - 20.
    const double swing = std::sin(2 * std::numbers::pi * elapsed.count() / static_cast<double>(period.count()));
    Readings varied = base;
    for (std::size_t type = 0; type < varied.size(); ++type)
        varied[type] = static_cast<std::int16_t>(base[type] + std::lround(kDriftAmplitudes[type] * swing));
    return varied;
}

// `reply` is only meaningful when this returns true. Forms that match none of the known ones get
// no answer, while a preparatory request gets its first two bytes back with a zero payload.
bool LoggerSim::ReplyFor(const Frame &request, const Readings &readings, Frame &reply) {
    if (!HasValidChecksum(request) || IsAllZero(request) || !IsRequestCommandByte(request[0])) return false;
    const std::uint8_t command = CommandNumber(request[0]), subCommand = request[1];
    reply.fill(0);
    reply[0] = request[0];
    reply[1] = subCommand;
    if (kValueForm.Matches(command, subCommand)) {
        constexpr std::size_t kChannelCount = std::tuple_size_v<ValueChannels>;
        for (std::size_t channel = 0; channel < kChannelCount; ++channel) {
            // The request names the wanted type of each channel from byte 2 on. A type outside the
            // table, such as 12, reads as 0 and must not index `readings`.
            const std::uint8_t type = request[2 + channel];
            PutChannelReading(reply, channel, type < readings.size() ? readings[type] : 0);
        }
    } else if (kSerialNumberForm.Matches(command, subCommand)) {
        std::copy(kSerialNumber.begin(), kSerialNumber.end(), reply.begin() + 2);
    } else if (kFirmwareVersionForm.Matches(command, subCommand)) {
        reply[2] = kFirmwareMajor;
        reply[3] = kFirmwareMinor;
    } else if (!kPreparatoryForm.Matches(command, subCommand)) {
        return false;
    }
    SealFrame(reply);
    return true;
}

LoggerSim::LoggerSim(Behaviour behaviour) : behaviour_(behaviour), readings_(PlausibleReadings()) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) Fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("unlockpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname");
    devicePath_ = name;
    // The settings made on this descriptor hold for the host too, since they belong to the device
    // and it stays open here.
    slaveHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveHold_ < 0) Fail("open pty");
    MakeRaw(slaveHold_);
    if (pipe2(wakePipe_, O_CLOEXEC) != 0) Fail("pipe");
    // Started last, as the thread uses the master and the wake pipe at once.
    server_ = std::thread([this] { Serve(); });
}

LoggerSim::~LoggerSim() {
    // The flag alone can't end a poll without timeout, so a byte in the pipe wakes it. The
    // descriptors are closed only after the join, because the thread may still be using them.
    stopping_ = true;
    const char stop = 0;
    (void)!::write(wakePipe_[1], &stop, 1);
    server_.join();
    for (int fd : {master_, slaveHold_, wakePipe_[0], wakePipe_[1]})
        if (fd >= 0) ::close(fd);
}

// Takes effect with the next frame; a reply already under way keeps the copy it started with.
void LoggerSim::SetBehaviour(const Behaviour &behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

void LoggerSim::SetReadings(const Readings &readings) {
    std::lock_guard lock(mutex_);
    readings_ = readings;
}

// The listener runs outside the lock, so a call already begun with the old listener may still be
// running when this returns.
void LoggerSim::SetFrameListener(std::function<void(const Frame &)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void LoggerSim::Inject(const std::vector<std::uint8_t> &bytes) { SendToHost(bytes.data(), bytes.size(), 0); }

std::vector<Frame> LoggerSim::ReceivedFrames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

bool LoggerSim::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Returns at once if enough frames are there, and false on timeout. The count starts again
    // from zero after ClearReceived.
    return received_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

void LoggerSim::ClearReceived() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

// Answers are given on this thread, so requests arriving during a delayed or paced reply wait in
// the terminal until it is sent. The loop also ends once HangUp has set master_ to -1.
void LoggerSim::Serve() {
    Frame pending{};
    std::size_t filled = 0;
    auto lastByte = std::chrono::steady_clock::now();
    while (!stopping_ && master_ >= 0) {
        pollfd entries[2] = {{master_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) continue;
        if (entries[1].revents) break;
        std::uint8_t bytes[64];
        const ssize_t count = ::read(master_, bytes, sizeof bytes);
        if (count <= 0) continue;
        const auto now = std::chrono::steady_clock::now();
        // After 3 stray bytes and a pause of 60 ms, the next 8 bytes form a whole frame. Without
        // the drop, the frame would be the 3 stray bytes and the first 5 new ones.
        if (filled > 0 && now - lastByte > kFrameGapTimeout) filled = 0;
        lastByte = now;
        for (ssize_t i = 0; i < count; ++i) {
            pending[filled++] = bytes[i];
            if (filled < kFrameSize) continue;
            filled = 0;
            Answer(pending);
        }
    }
}

void LoggerSim::Answer(const Frame &request) {
    Behaviour behaviour;
    Readings readings;
    std::function<void(const Frame &)> listener;
    {
        // The frame is stored before any reply goes out, so a host that has its reply can count on
        // finding the request in ReceivedFrames.
        std::lock_guard lock(mutex_);
        frames_.push_back(request);
        behaviour = behaviour_;
        readings = VariedReadings(readings_, std::chrono::steady_clock::now() - started_, behaviour_.varyPeriod);
        listener = listener_;
    }
    received_.notify_all();
    if (listener) listener(request);

    Frame reply;
    // Faults touch only requests that would be answered; a wake-up, for instance, doesn't hang up
    // the line.
    if (!ReplyFor(request, readings, reply) || behaviour.fault == Fault::Silent) return;
    if (behaviour.fault == Fault::HangUp) return HangUp();
    std::size_t length = kFrameSize;
    switch (behaviour.fault) {
        case Fault::ShortReply: length = kFrameSize - 1; break;
        case Fault::BadChecksum: ++reply[kChecksumIndex]; break;
        case Fault::ZeroReply: reply.fill(0); break;
        // Sealed again so that the status byte is the fault and not the checksum.
        case Fault::StatusClass001: reply[0] = kStatusClass001Reply; SealFrame(reply); break;
        default: break;
    }
    std::this_thread::sleep_for(behaviour.replyDelay);
    const std::vector<std::uint8_t> noise(behaviour.noiseBytes, kNoiseByte);
    SendToHost(noise.data(), noise.size(), behaviour.bytesPerSecond);
    SendToHost(reply.data(), length, behaviour.bytesPerSecond);
}

void LoggerSim::SendToHost(const std::uint8_t *bytes, std::size_t length, unsigned bytesPerSecond) {
    std::lock_guard lock(writeMutex_);
    if (master_ < 0) return;
    // At 960 bytes per second each byte is a write of its own after a wait of 1041 µs, about 8 ms
    // for a frame. At rate 0 one write takes everything.
    const std::size_t step = bytesPerSecond ? 1 : length;
    for (std::size_t sent = 0; sent < length; sent += step) {
        if (bytesPerSecond) std::this_thread::sleep_for(std::chrono::microseconds(1000000 / bytesPerSecond));
        (void)!::write(master_, bytes + sent, std::min(step, length - sent));
    }
}

// Closing the master side hangs up the line for the host, as a pulled cable does.
void LoggerSim::HangUp() {
    // Waits for a write in progress, so that no Inject writes to a closed descriptor. The -1 then
    // makes later sends return early and the destructor skip the master.
    std::lock_guard lock(writeMutex_);
    ::close(master_);
    master_ = -1;
}

}  // namespace korvex::sim
