/*
 * Maps a channel type to the chart it is drawn in, with unknown types going to the marker chart,
 * and builds a chart's title from the quantity table.
 */
#include "monitor/quantity.h"

namespace korvex::monitor {

Quantity QuantityOfChannel(std::int32_t type) {
    const ChannelType *channel = FindChannelType(type);
    return channel != nullptr ? channel->quantity : kMarkerQuantity;
}

QString QuantityTitle(Quantity quantity) {
    const korvex::Quantity &shown = kQuantities[quantity];
    QString title = QString::fromUtf8(shown.title.data(), static_cast<qsizetype>(shown.title.size()));
    // Unitless quantities get no empty brackets.
    if (shown.unit.empty()) return title;
    return title + QStringLiteral(" (") + QString::fromUtf8(shown.unit.data(), static_cast<qsizetype>(shown.unit.size())) +
           QLatin1Char(')');
}

}  // namespace korvex::monitor
