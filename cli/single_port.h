// One port on slot 0 for a single request (wake, txrx): opened with a failed
// open told on stderr, and closed again at the end.
#pragma once

#include <cstdint>
#include <string>

#include "reader/logger_line.h"

namespace korvex::cli {

class SinglePort {
public:
    // Opens `port`; a failure is told on stderr, and IsOpen() says so.
    explicit SinglePort(std::string port);
    ~SinglePort();
    SinglePort(const SinglePort &) = delete;
    SinglePort &operator=(const SinglePort &) = delete;

    bool IsOpen() const { return line_.IsOpen(); }
    std::int32_t Slot() const { return line_.Slot(); }
    const std::string &Name() const { return line_.Port(); }
    // Closes the port; false, told on stderr, when that fails.
    bool Close();

private:
    reader::LoggerLine line_;
};

}  // namespace korvex::cli
