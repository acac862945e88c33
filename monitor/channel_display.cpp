#include "monitor/channel_display.h"

#include "protocol/channel_types.h"

namespace korvex::monitor {
namespace {

korvex::ChannelValue Converted(std::int32_t type, std::int16_t raw) {
    const auto bits = static_cast<std::uint16_t>(raw);
    return ConvertValue(type, static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8));
}

}  // namespace

QString ChannelName(std::int32_t type) {
    const std::string_view name = kChannelTypes.at(static_cast<std::size_t>(type)).name;
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

std::optional<std::int32_t> ChannelTypeOfName(const QString &name) {
    for (std::int32_t type = 0; type < kChannelTypeCount; ++type)
        if (ChannelName(type) == name) return type;
    return std::nullopt;
}

QString ChannelUnit(std::int32_t type) {
    const std::string_view unit = Converted(type, 0).unit;
    return QString::fromUtf8(unit.data(), static_cast<qsizetype>(unit.size()));
}

double ChannelValue(std::int32_t type, std::int16_t raw) { return static_cast<double>(Converted(type, raw).value); }

QString DisplayText(std::int32_t type, std::int16_t raw, const QString &decimalSeparator) {
    return QString::fromStdString(ReadingText(Converted(type, raw), decimalSeparator.toStdString()));
}

QString PlainValue(std::int32_t type, std::int16_t raw) {
    const QString text = DisplayText(type, raw, QStringLiteral("."));
    return text.section(QLatin1Char(' '), 0, 0);
}

}  // namespace korvex::monitor
