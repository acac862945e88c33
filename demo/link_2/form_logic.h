// What DEMO_LINK_2's window does, apart from any toolkit: loggers named by
// the handles the second link library, KORVEX_2, returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "demo/form_design.h"
#include "demo/read_sequence.h"

namespace korvex::demo::link_2 {

inline constexpr FormVariant kVariant{"Demo program KORVEX_2.DLL", "COM", 30, "1"};

// A whole decimal number that fits 32 bits, with an optional sign and
// surrounding spaces; none for any other text.
std::optional<std::int32_t> ParseInteger(std::string_view text);

// The error box's text for port text that is not a number.
std::string NotAnIntegerMessage(std::string_view text);

class FormLogic {
public:
    // The loggers' handles; all bits set means "not open". They start as 0,
    // which is not that value, so a Read before any Open still calls the library.
    std::uint32_t Handle1 = 0;
    std::uint32_t Handle2 = 0;

    // Button1Click and Button2Click: opens the port numbered by `portText`
    // and returns the text of the logger's result box (the handle, unsigned);
    // none when the text is not a number, and then nothing is opened.
    std::optional<std::string> Open(std::size_t logger, std::string_view portText);

    // Button3Click: reads the loggers that are open.
    ReadOutcome Read(const std::array<ValueChannels, 2> &channelTypes, std::string_view decimalSeparator) const;

    // FormClose: releases every handle that opened; the fields keep their values.
    void Close();

private:
    std::uint32_t &HandleOf(std::size_t logger) { return logger == 0 ? Handle1 : Handle2; }
};

}  // namespace korvex::demo::link_2
