/*
 * Turns the reader's UTF-8 text and calibrated readings into Qt strings and doubles; number and
 * text both go through CalibratedValue, so that a chart's point and the value in words agree.
 */
#include "monitor/channel_display.h"

#include "reader/record_format.h"

namespace korvex::monitor {
namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

QString ChannelName(std::int32_t type) { return FromUtf8(korvex::ChannelName(type)); }

double ChannelValue(const reader::ChannelReading &channel) {
    return static_cast<double>(reader::CalibratedValue(channel).value);
}

QString DisplayText(const reader::ChannelReading &channel, const QString &decimalSeparator) {
    return QString::fromStdString(ReadingText(reader::CalibratedValue(channel), decimalSeparator.toStdString()));
}

}  // namespace korvex::monitor
