#include "monitor/quantity.h"

#include "monitor/channel_display.h"

namespace korvex::monitor {

Quantity QuantityOfChannel(std::int32_t type) {
    const QString unit = ChannelUnit(type);
    if (unit == QStringLiteral("mbar")) return Quantity::Pressure;
    if (unit == QStringLiteral("\u00B0C")) return Quantity::Temperature;
    if (unit == QStringLiteral("%")) return Quantity::Humidity;
    if (unit == QStringLiteral("g")) return Quantity::Acceleration;
    return Quantity::Counts;  // the analogue inputs and the marker
}

QString QuantityTitle(Quantity quantity) {
    switch (quantity) {
        case Quantity::Pressure: return QStringLiteral("Pressure (mbar)");
        case Quantity::Temperature: return QStringLiteral("Temperature (\u00B0C)");
        case Quantity::Humidity: return QStringLiteral("Humidity (%)");
        case Quantity::Acceleration: return QStringLiteral("Acceleration (g)");
        case Quantity::Counts: break;
    }
    return QStringLiteral("Counts");
}

}  // namespace korvex::monitor
