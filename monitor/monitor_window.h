// The monitor's window: loggers and settings on the left, the charts and a
// table of the latest values and each logger's state on the right.
#pragma once

#include <QMainWindow>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "monitor/acquisition.h"
#include "monitor/chart_panel.h"
#include "monitor/history_queries.h"
#include "monitor/logger_table.h"
#include "monitor/opened_recording.h"
#include "monitor/series_store.h"
#include "reader/recording.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableView;
class QTemporaryDir;
class QTimer;

namespace korvex::monitor {

// How much of the run the charts show: the newest 5 minutes, hour, day,
// week or month, or all of it.
enum class VisibleSpan { FiveMinutes, OneHour, Day, Week, Month, All };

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
    // Shows [from, to) of the store's history, as a zoom or pan does.
    void ShowTimeRange(std::int64_t fromMsecs, std::int64_t toMsecs);
    // Leaves the logger out of the store's charts, or shows it again.
    void SetLoggerShown(const QString &port, bool shown);

    // Each throws std::runtime_error with the failure as a sentence, which
    // the window's own buttons show in the status bar.
    // A .db or .sqlite file is a store, anything else a csv recording.
    void StartRecording(const QString &path);
    void StopRecording();
    // Stops every logger and shows the recorded run instead: a store, or a
    // csv or json-lines recording streamed into a temporary store.
    void OpenRecording(const QString &path);
    void ExportPng(const QString &path);
    void ExportSvg(const QString &path);

    const SeriesStore &Store() const { return store_; }
    // The store's points drawn last, if the charts show a store.
    std::shared_ptr<const store::ChartPoints> HistoryPoints() const { return historyPoints_; }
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
    void RecordToCsv(const reader::Reading &reading);
    // Readings gathered since the last write go to the store in one transaction.
    void WritePendingToStore();
    void StopOnRecordingFailure(const QString &message);
    // The charts draw the store at `file` from now on, covering `span`.
    void ShowStore(const std::filesystem::path &file, const store::Span &span);
    void ShowHistory(std::shared_ptr<const store::ChartPoints> points, const store::ChartRequest &request);
    // The store's span shown, or the newest span while none was chosen; only while a store is shown.
    std::pair<std::int64_t, std::int64_t> VisibleRange() const;
    // What the wheel and dragging over the charts ask for, in the store's span shown.
    void ZoomStore(double factor, double at);
    void PanStore(double share);
    void ListShownLogger(const QString &port);
    void ShowReading(const reader::Reading &reading);
    // The logger's entry, with a row in the table, made when it is new.
    std::optional<LoggerSetup> &LoggerFor(const QString &port);
    void FitTableColumns();
    void Report(const QString &message);
    // Runs the action and shows what it throws, if anything, in the status bar.
    void ReportFailure(const std::function<void()> &action);

    SeriesStore store_;
    std::optional<reader::CsvRecording> recorder_;
    std::optional<store::Store> storeRecorder_;
    std::vector<reader::Reading> pendingForStore_;
    // The store a csv or json recording was streamed into, while it is shown.
    std::unique_ptr<QTemporaryDir> importDir_;
    // Points of the store shown, asked for off this thread; none for live
    // series. The window alone decides what the charts show: a store while
    // this is set, and which span of it (span box, zoom, pan) by the members below.
    std::unique_ptr<HistoryQueries> history_;
    std::shared_ptr<const store::ChartPoints> historyPoints_;
    std::optional<std::int64_t> historyFirst_, historyLast_;  // msecs of the store's oldest and newest reading
    std::optional<std::pair<std::int64_t, std::int64_t>> chosenRange_;  // by zoom or pan, else the span's newest
    std::set<QString> hiddenLoggers_;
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
    QListWidget *shownList_;  // a box per logger: shown in the charts or not
    QDoubleSpinBox *intervalBox_;
    QComboBox *spanBox_;
    QPushButton *recordButton_;
    QLabel *recordingLabel_;
    QTimer *refreshTimer_;
    // Last, so that its reading threads stop before anything they report to goes.
    std::unique_ptr<Acquisition> acquisition_;
};

}  // namespace korvex::monitor
