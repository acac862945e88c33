#include "monitor/channel_display.h"

namespace korvex::monitor {
namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

QString ChannelName(std::int32_t type) { return FromUtf8(kChannelTypes.at(static_cast<std::size_t>(type)).name); }

QString ChannelUnit(std::int32_t type) { return FromUtf8(ConvertReading(type, 0).unit); }

double ChannelValue(std::int32_t type, std::int16_t raw) { return static_cast<double>(ConvertReading(type, raw).value); }

QString DisplayText(std::int32_t type, std::int16_t raw, const QString &decimalSeparator) {
    return QString::fromStdString(ReadingText(ConvertReading(type, raw), decimalSeparator.toStdString()));
}

}  // namespace korvex::monitor
