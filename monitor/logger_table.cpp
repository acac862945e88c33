/*
 * Keeps one row per logger, found by its port, and serves the rows to Qt's views. AddLogger and
 * RemoveLogger change the set of rows; SetName, SetState and Show change one row and report it
 * through RowChanged, or do nothing when the port has none. A row holds two readings: the last of
 * all for the time column and the last good one for the channel columns, so that values stay in
 * view while a logger fails.
 */
#include "monitor/logger_table.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

#include "monitor/acquisition.h"
#include "monitor/channel_display.h"
#include "reader/record_format.h"

namespace korvex::monitor {
namespace {

// A read gives at most as many channels as a value request carries.
constexpr int kChannelColumns = static_cast<int>(reader::kDefaultChannels.size());
constexpr int kPortColumn = 0, kStateColumn = 1, kFirstChannelColumn = 2;
// The time column follows the channels: with three of them they take columns 2 to 4, the time
// column 5, six in all.
constexpr int kTimeColumn = kFirstChannelColumn + kChannelColumns, kColumnCount = kTimeColumn + 1;

// A failed channel has no raw value to calibrate, so its text ends after the equals sign.
QString ChannelText(const reader::ChannelReading &channel) {
    return ChannelName(channel.type) + QStringLiteral(" = ") +
           (channel.raw ? DisplayText(channel, QLocale().decimalPoint()) : QString());
}

// Local time to the second, as the table shows it.
QString TimeText(const reader::Reading &reading) {
    return QDateTime::fromMSecsSinceEpoch(reader::EpochMilliseconds(reading.time))
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QString LoggerText(const QString &port, const QString &name) {
    return QString::fromStdString(reader::LoggerText(port.toStdString(), name.toStdString()));
}

// Show compares this text with the row's last to notice a change, so another error or result code
// counts as a new state too.
QString StateOf(const reader::Reading &reading) {
    if (reading.Succeeded()) return QObject::tr("reading");
    const QString reason = QStringLiteral("%1 (%2)").arg(QString::fromStdString(reading.error)).arg(reading.result);
    return NeedsReconnect(reading) ? QObject::tr("not answering, reconnecting: %1").arg(reason)
                                   : QObject::tr("not answering: %1").arg(reason);
}

int LoggerTable::rowCount(const QModelIndex &parent) const {
    // Qt asks for the children of cells as well; a table has none, so only the invalid root parent
    // has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LoggerTable::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant LoggerTable::data(const QModelIndex &index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const Row &row = rows_.at(static_cast<std::size_t>(index.row()));
    const int column = index.column();
    if (column == kPortColumn) return LoggerText(row.port, row.name);
    if (column == kStateColumn) return row.state;
    if (column == kTimeColumn) return row.lastRead ? TimeText(*row.lastRead) : QString();
    // Channels go by their place in the reading, not by type: column 4 shows channels[2]. A
    // reading with fewer channels leaves the rest blank.
    const auto channel = static_cast<std::size_t>(column - kFirstChannelColumn);
    if (!row.lastGood || channel >= row.lastGood->channels.size()) return {};
    return ChannelText(row.lastGood->channels[channel]);
}

QVariant LoggerTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section == kPortColumn) return tr("Logger");
    if (section == kStateColumn) return tr("State");
    if (section == kTimeColumn) return tr("Last read");
    return tr("Channel %1").arg(section - kFirstChannelColumn + 1);
}

std::vector<LoggerTable::Row>::iterator LoggerTable::Find(const QString &port) {
    return std::ranges::find(rows_, port, &Row::port);
}

std::vector<LoggerTable::Row>::const_iterator LoggerTable::Find(const QString &port) const {
    return std::ranges::find(rows_, port, &Row::port);
}

void LoggerTable::RowChanged(std::vector<Row>::iterator row) {
    const int index = static_cast<int>(row - rows_.begin());
    emit dataChanged(this->index(index, 0), this->index(index, kColumnCount - 1));
}

void LoggerTable::AddLogger(const QString &port) {
    if (Find(port) != rows_.end()) return;
    const int index = static_cast<int>(rows_.size());
    // Qt wants the announcement before rows_ changes and the end call after; the new row's index
    // is the size before it is added.
    beginInsertRows({}, index, index);
    rows_.push_back({port, {}, {}, std::nullopt, std::nullopt});
    endInsertRows();
}

void LoggerTable::RemoveLogger(const QString &port) {
    const auto row = Find(port);
    if (row == rows_.end()) return;
    // Taken before the erase, which makes the iterator invalid.
    const int index = static_cast<int>(row - rows_.begin());
    beginRemoveRows({}, index, index);
    rows_.erase(row);
    endRemoveRows();
}

void LoggerTable::SetName(const QString &port, const QString &name) {
    const auto row = Find(port);
    if (row == rows_.end()) return;
    row->name = name;
    RowChanged(row);
}

void LoggerTable::SetState(const QString &port, const QString &state) {
    const auto row = Find(port);
    if (row == rows_.end()) return;
    row->state = state;
    RowChanged(row);
}

bool LoggerTable::Show(const reader::Reading &reading) {
    const auto row = Find(QString::fromStdString(reading.port));
    if (row == rows_.end()) return false;
    const QString state = StateOf(reading);
    // Asked before lastGood is overwritten below. It matters when SetState already put the same
    // text in the row: the state is then unchanged, yet the first values still make Show return
    // true.
    const bool firstValues = reading.Succeeded() && !row->lastGood;
    const bool stateChanged = state != row->state;
    row->state = state;
    row->lastRead = reading;
    if (reading.Succeeded()) row->lastGood = reading;
    RowChanged(row);
    return stateChanged || firstValues;
}

QString LoggerTable::State(const QString &port) const {
    const auto row = Find(port);
    // An empty string means either no such logger or one whose state has not been set yet, as
    // AddLogger leaves it empty.
    return row == rows_.end() ? QString() : row->state;
}

}  // namespace korvex::monitor
