// One read of one logger as the monitor sees it: live from the reading
// engine or from a recorded file.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvex::monitor {

struct ChannelSample {
    std::int32_t type;                // ChannelType code
    std::optional<std::int16_t> raw;  // nothing when the read failed
};

struct LoggerRecord {
    QDateTime time;
    QString port;
    std::int32_t result = 0;  // the library's result; 0 is a good read
    QString error;            // the result as a sentence, empty on success
    std::vector<ChannelSample> channels;

    bool Succeeded() const { return result == 0; }
};

}  // namespace korvex::monitor
