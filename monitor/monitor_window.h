// The monitor's window: loggers and settings on the left, the charts and a
// table of the latest values and each logger's state on the right.
#pragma once

#include <QMainWindow>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "monitor/acquisition.h"
#include "monitor/chart_panel.h"
#include "monitor/logger_table.h"
#include "monitor/series_store.h"
#include "reader/recording.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableView;
class QTimer;

namespace korvex::monitor {

// How much of the run the charts show: the last 5 minutes, the last hour or all of it.
enum class VisibleSpan { FiveMinutes, OneHour, All };

class MonitorWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MonitorWindow(QWidget *parent = nullptr);
    ~MonitorWindow() override;

    // Starts reading a logger; false (with a message in the status bar) when
    // it is read already or no port slot is free.
    bool AddLogger(const LoggerSetup &setup);
    void RemoveLogger(const QString &port);
    void SetReadInterval(std::chrono::milliseconds interval);
    void SetVisibleSpan(VisibleSpan span);

    // Each returns an empty text on success, else the failure as a sentence.
    QString StartRecording(const QString &path);
    QString StopRecording();
    // Stops every logger and shows the recorded run instead.
    QString OpenRecording(const QString &path);
    QString ExportPng(const QString &path);
    QString ExportSvg(const QString &path);

    const SeriesStore &Store() const { return store_; }
    const LoggerTable &Table() const { return *table_; }
    // "reading", "not answering: ..." or "reconnecting: ..."; empty for an unknown port.
    QString LoggerState(const QString &port) const;
    // Draws pending points now rather than at the next refresh.
    void RefreshCharts();

private:
    QWidget *BuildSidePanel();
    void ShowPorts();
    void AddChosenLogger();
    void RemoveChosenLogger();
    void ToggleRecording();
    void ChooseRecordingToOpen();
    void ChooseExport(bool svg);
    // A logger read live takes the place of a recorded run shown.
    void LeaveRecording();
    void OnReading(const reader::Reading &reading);
    void ShowReading(const reader::Reading &reading);
    // The logger's entry, with a row in the table, made when it is new.
    std::optional<LoggerSetup> &LoggerFor(const QString &port);
    void FitTableColumns();
    void Report(const QString &message);

    SeriesStore store_;
    std::optional<reader::CsvRecording> recorder_;
    // Each logger shown; its setup, or nothing for a logger from a recording.
    std::map<QString, std::optional<LoggerSetup>> loggers_;
    VisibleSpan span_ = VisibleSpan::FiveMinutes;
    bool chartsDirty_ = false;

    ChartPanel *charts_;
    LoggerTable *table_;
    QTableView *tableView_;
    QComboBox *portBox_;
    std::array<QComboBox *, reader::kDefaultChannels.size()> channelBoxes_;
    QListWidget *loggerList_;
    QDoubleSpinBox *intervalBox_;
    QComboBox *spanBox_;
    QPushButton *recordButton_;
    QLabel *recordingLabel_;
    QTimer *refreshTimer_;
    // Last, so that its reading threads stop before anything they report to goes.
    std::unique_ptr<Acquisition> acquisition_;
};

}  // namespace korvex::monitor
