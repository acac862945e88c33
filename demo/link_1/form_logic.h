// What DEMO_LINK_1's window does, apart from any toolkit: loggers 1 and 2 on
// slots 0 and 1 of the link library KORVEX_1, linked at load time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "demo/form_design.h"
#include "demo/read_sequence.h"

namespace korvex::demo::link_1 {

inline constexpr FormVariant kVariant{"Demo program KORVEX_1.DLL", "Comport", 51, "COM1"};

class FormLogic {
public:
    // Button1Click and Button2Click: opens `portName` (8-bit text) into the
    // logger's slot and returns the text of its result box.
    std::string Open(std::size_t logger, const std::string &portName);

    // Button3Click: reads both loggers with the channel types chosen for each.
    ReadOutcome Read(const std::array<ValueChannels, 2> &channelTypes, std::string_view decimalSeparator);
};

}  // namespace korvex::demo::link_1
