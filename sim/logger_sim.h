// A simulated logger on a pseudo-terminal. It answers the host's frames as a
// real logger does and, on request, misbehaves as real lines do.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/channel_types.h"
#include "protocol/frame.h"
#include "protocol/requests.h"

namespace korvex::sim {

enum class Fault {
    None,
    Silent,          // no answer at all
    ShortReply,      // only the first 7 bytes of the reply
    BadChecksum,     // byte 7 off by one
    ZeroReply,       // eight zero bytes
    StatusClass001,  // status byte 0x25
    HangUp,          // the line is hung up when the next request arrives
};

struct Behaviour {
    Fault fault = Fault::None;
    unsigned bytesPerSecond = 0;  // pace the reply byte by byte; 0 sends it at once
    unsigned noiseBytes = 0;      // bytes of line noise sent before each reply
    std::chrono::milliseconds replyDelay{0};
    // Readings drift up and down once per period, so that a chart of them
    // moves; zero keeps them fixed.
    std::chrono::seconds varyPeriod{0};
};

// Raw 16-bit readings indexed by channel type (0..10).
using Readings = std::array<std::int16_t, kChannelTypes.size()>;

// Plausible current readings: 1002.6 mbar, 23.4 °C, 0.012/-0.020/1.000 g,
// 45.23 %, 22.15 °C, 21.49 °C, marker 0, 512 and 1023 counts.
Readings PlausibleReadings();

// `base` drifted `elapsed` into a sine of `period`: pressure by up to 2 mbar,
// temperatures by up to 3 °C, humidity by up to 5 %, the analogue inputs by
// up to 50 counts. Acceleration and the marker stay as they are.
Readings VariedReadings(const Readings &base, std::chrono::duration<double> elapsed,
                        std::chrono::seconds period);

class LoggerSim {
public:
    // Opens a raw pseudo-terminal and starts answering; throws std::runtime_error.
    explicit LoggerSim(Behaviour behaviour = {});
    ~LoggerSim();
    LoggerSim(const LoggerSim &) = delete;
    LoggerSim &operator=(const LoggerSim &) = delete;

    // The device the host opens, e.g. /dev/pts/7.
    const std::string &DevicePath() const { return devicePath_; }

    void SetBehaviour(const Behaviour &behaviour);
    void SetReadings(const Readings &readings);
    // Sends bytes to the host unasked, as a noisy line or a late reply would.
    void Inject(const std::vector<std::uint8_t> &bytes);

    // Every 8-byte frame received so far, wake-ups and bad ones included.
    std::vector<Frame> ReceivedFrames() const;
    // Waits until at least `count` frames have been received.
    bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    void ClearReceived();
    // Called on the simulator's thread for every frame as it arrives.
    void SetFrameListener(std::function<void(const Frame &)> listener);

    // The reply the logger gives to a valid request, or nothing for frames it ignores.
    static bool ReplyFor(const Frame &request, const Readings &readings, Frame &reply);

private:
    void Serve();
    void Answer(const Frame &request);
    void SendToHost(const std::uint8_t *bytes, std::size_t length, unsigned bytesPerSecond);
    void HangUp();

    int master_ = -1;
    int slaveHold_ = -1;  // keeps the pty alive while no host has it open
    int wakePipe_[2] = {-1, -1};
    std::string devicePath_;
    std::atomic<bool> stopping_{false};
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    mutable std::mutex mutex_;
    mutable std::condition_variable received_;
    Behaviour behaviour_;
    Readings readings_;
    std::vector<Frame> frames_;
    std::function<void(const Frame &)> listener_;
    std::mutex writeMutex_;

    std::thread server_;
};

}  // namespace korvex::sim
