#include "channel_display.h"

#include "channel_types.h"

namespace korvex::monitor {
namespace {

demo::ChannelValue Converted(std::int32_t type, std::int16_t raw) {
    const auto bits = static_cast<std::uint16_t>(raw);
    return demo::ConvertValue(type, static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8));
}

}  // namespace

QString ChannelName(std::int32_t type) {
    return QString::fromUtf8(demo::kChannelListTexts.at(static_cast<std::size_t>(type)));
}

std::optional<std::int32_t> ChannelTypeOfName(const QString &name) {
    for (std::int32_t type = 0; type < kChannelTypeCount; ++type)
        if (ChannelName(type) == name) return type;
    return std::nullopt;
}

QString ChannelUnit(std::int32_t type) { return QString::fromUtf8(Converted(type, 0).unit); }

double ChannelValue(std::int32_t type, std::int16_t raw) { return static_cast<double>(Converted(type, raw).value); }

QString DisplayText(std::int32_t type, std::int16_t raw, const QString &decimalSeparator) {
    const auto bits = static_cast<std::uint16_t>(raw);
    return QString::fromStdString(demo::FormatValue(type, static_cast<std::uint8_t>(bits & 0xFF),
                                                    static_cast<std::uint8_t>(bits >> 8),
                                                    decimalSeparator.toStdString()));
}

QString PlainValue(std::int32_t type, std::int16_t raw) {
    const QString text = DisplayText(type, raw, QStringLiteral("."));
    return text.section(QLatin1Char(' '), 0, 0);
}

}  // namespace korvex::monitor
