// What run_wine_tests.sh hands the tests: the COM port of each simulated
// logger by its behaviour (KORVEX_SIM_NORMAL=COM1, KORVEX_SIM_SILENT=...) and
// the file in which the normal one logs the frames it receives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace korvex::wine {

inline std::string FromRunScript(const std::string &variable) {
    const char *value = std::getenv(variable.c_str());
    if (value == nullptr) {
        ADD_FAILURE() << variable << " is not set: run these tests through tests/windows/run_wine_tests.sh";
        return "";
    }
    return value;
}

inline std::string SimPort(const std::string &role) { return FromRunScript("KORVEX_SIM_" + role); }

// One line per frame, bytes in upper-case hex separated by spaces.
inline std::string SimFrameLog() { return FromRunScript("KORVEX_SIM_FRAME_LOG"); }

}  // namespace korvex::wine
