#include "monitor/channel_display.h"

namespace korvex::monitor {
namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

QString ChannelName(std::int32_t type) { return FromUtf8(korvex::ChannelName(type)); }

double ChannelValue(std::int32_t type, std::int16_t raw) { return static_cast<double>(ConvertReading(type, raw).value); }

QString DisplayText(std::int32_t type, std::int16_t raw, const QString &decimalSeparator) {
    return QString::fromStdString(ReadingText(ConvertReading(type, raw), decimalSeparator.toStdString()));
}

}  // namespace korvex::monitor
