// The table beside the charts as a model for a view: one row per logger with
// its state, the latest values of its channels and the time of its last read.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <optional>
#include <vector>

#include "reader/reading.h"

namespace korvex::monitor {

// "Freezer 2 (/dev/ttyUSB0)", its control characters shown as \xHH, or the
// port alone without a name.
QString LoggerText(const QString &port, const QString &name);

// "reading", "not answering: sentence (code)" or "not answering, reconnecting: ...".
QString StateOf(const reader::Reading &reading);

class LoggerTable : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A row for `port` unless it has one.
    void AddLogger(const QString &port);
    // The logger's name from a site file, shown with its port; empty: the port alone.
    void SetName(const QString &port, const QString &name);
    void RemoveLogger(const QString &port);
    // What the logger is doing before its first read, e.g. "opening".
    void SetState(const QString &port, const QString &state);
    // A read of a logger with a row: its state and time, and the values of a
    // good one (a failed read leaves the last good values). True when the
    // row's state changed or its first values came, so that the columns may
    // need fitting again.
    bool Show(const reader::Reading &reading);
    // Empty for a port without a row.
    QString State(const QString &port) const;

private:
    struct Row {
        QString port;
        QString name;
        QString state;
        std::optional<reader::Reading> lastRead, lastGood;
    };
    std::vector<Row>::iterator Find(const QString &port);
    std::vector<Row>::const_iterator Find(const QString &port) const;
    void RowChanged(std::vector<Row>::iterator row);

    std::vector<Row> rows_;
};

}  // namespace korvex::monitor
