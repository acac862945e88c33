/*
 * Turns a reading's two bytes into display text by passing the protocol's conversion to its
 * formatter.
 */
#include "demo/channel_list.h"

namespace korvex::demo {

std::string FormatValue(std::int32_t type, std::uint8_t low, std::uint8_t high,
                        std::string_view decimalSeparator) {
    return ReadingText(ConvertValue(type, low, high), decimalSeparator);
}

}  // namespace korvex::demo
