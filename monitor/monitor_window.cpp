/*
 * Joins the loggers being read, the table, the charts and the recording in one window. Readings
 * cross from the reading threads by a queued call to OnReading, which names and calibrates them,
 * feeds the live series and the table, and passes them to the CSV recorder or to a list waiting
 * for the store. A timer writes that list and redraws. Without history_ the charts draw the live
 * series at once; with it they send a query and draw its answer in ShowHistory. In loggers_ a port
 * being read has a setup, one known from an opened recording has none.
 */
#include "monitor/monitor_window.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

#include "monitor/axis_ticks.h"
#include "monitor/channel_display.h"
#include "ports/serial_ports.h"

namespace korvex::monitor {
namespace {

// Charts are redrawn at most this often, however many loggers report.
constexpr std::chrono::milliseconds kRefreshPeriod{500};
constexpr int kChartsHeight = 680, kTableHeight = 170;
// The shortest span a zoom goes down to.
constexpr std::int64_t kShortestSpanMsecs = 10 * kMsecsPerSecond;


// The length of a span, or nothing for All, which has no limit. A month is a flat 30 days:
// 2,592,000,000 ms, more than a signed 32-bit number holds.
std::optional<std::int64_t> SpanMsecs(VisibleSpan span) {
    switch (span) {
        case VisibleSpan::FiveMinutes: return 5 * kMsecsPerMinute;
        case VisibleSpan::OneHour: return kMsecsPerHour;
        case VisibleSpan::Day: return kMsecsPerDay;
        case VisibleSpan::Week: return 7 * kMsecsPerDay;
        case VisibleSpan::Month: return 30 * kMsecsPerDay;
        case VisibleSpan::All: break;
    }
    return std::nullopt;
}

QString ChannelsText(const reader::Channels &types) {
    QStringList names;
    for (const std::int32_t type : types) names << ChannelName(type);
    return names.join(QStringLiteral(", "));
}

double Seconds(std::chrono::milliseconds interval) { return std::chrono::duration<double>(interval).count(); }

}  // namespace

// charts_ and tableView_ have no parent yet; the scroll area and the splitter take ownership of
// them below. The queued call carries its own copy of the reading, since the reading thread does
// not wait for the window.
MonitorWindow::MonitorWindow(QWidget *parent)
    : QMainWindow(parent), charts_(new ChartPanel), table_(new LoggerTable(this)), tableView_(new QTableView),
      refreshTimer_(new QTimer(this)),
      acquisition_(std::make_unique<Acquisition>([this](const reader::Reading &reading) {
          // From a reading thread: the window takes it on its own thread.
          QMetaObject::invokeMethod(this, [this, reading] { OnReading(reading); }, Qt::QueuedConnection);
      })) {
    setWindowTitle(tr("Logger monitor"));
    tableView_->setModel(table_);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->verticalHeader()->hide();
    // Fitting the columns to their contents at every new value would lay out
    // the text of every cell again, many times a second with many loggers:
    // they are fitted when a row comes or a state changes instead.
    tableView_->horizontalHeader()->setStretchLastSection(true);

    auto *chartArea = new QScrollArea;
    chartArea->setWidget(charts_);
    chartArea->setWidgetResizable(true);
    auto *right = new QSplitter(Qt::Vertical);
    right->addWidget(chartArea);
    right->addWidget(tableView_);
    right->setSizes({kChartsHeight, kTableHeight});
    auto *main = new QSplitter(Qt::Horizontal);
    main->addWidget(BuildSidePanel());
    main->addWidget(right);
    main->setStretchFactor(1, 1);
    setCentralWidget(main);
    resize(1280, 860);

    // However many readings came in half a second, they cost one Append and one redraw. Writing
    // does not depend on chartsDirty_, so a waiting reading reaches the store even when nothing
    // needs drawing.
    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        WritePendingToStore();
        if (chartsDirty_) RefreshCharts();
    });
    connect(charts_, &ChartPanel::ZoomAsked, this, &MonitorWindow::ZoomStore);
    connect(charts_, &ChartPanel::PanAsked, this, &MonitorWindow::PanStore);
    refreshTimer_->start(kRefreshPeriod);
}

// The acquisition goes first, so that StopRecording writes a list nobody adds to any more. Its
// error is caught here because an exception leaving a destructor ends the program.
MonitorWindow::~MonitorWindow() {
    acquisition_.reset();  // no reading arrives after this
    try {
        StopRecording();
    } catch (const std::runtime_error &error) {
        qWarning("korvex-monitor: %s", error.what());  // the window is gone; the terminal may still see it
    }
}

QWidget *MonitorWindow::BuildSidePanel() {
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);

    auto *loggers = new QGroupBox(tr("Loggers"));
    auto *loggerForm = new QFormLayout(loggers);
    portBox_ = new QComboBox;
    portBox_->setEditable(true);
    portBox_->setMinimumContentsLength(18);
    auto *refreshPorts = new QPushButton(tr("Refresh"));
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(portBox_, 1);
    portRow->addWidget(refreshPorts);
    loggerForm->addRow(tr("Port"), portRow);
    for (std::size_t k = 0; k < channelBoxes_.size(); ++k) {
        channelBoxes_[k] = new QComboBox;
        // Added in type order, so an entry's index is its channel type; AddChosenLogger reads it
        // back that way.
        for (std::int32_t type = 0; type < kChannelTypeCount; ++type) channelBoxes_[k]->addItem(ChannelName(type));
        channelBoxes_[k]->setCurrentIndex(reader::kDefaultChannels[k]);
        loggerForm->addRow(tr("Channel %1").arg(k + 1), channelBoxes_[k]);
    }
    auto *add = new QPushButton(tr("Add"));
    loggerForm->addRow(add);
    loggerList_ = new QListWidget;
    loggerForm->addRow(loggerList_);
    auto *remove = new QPushButton(tr("Remove"));
    loggerForm->addRow(remove);
    layout->addWidget(loggers);

    auto *reading = new QGroupBox(tr("Reading"));
    auto *readingForm = new QFormLayout(reading);
    intervalBox_ = new QDoubleSpinBox;
    intervalBox_->setRange(Seconds(Acquisition::kShortestInterval), Seconds(Acquisition::kLongestInterval));
    intervalBox_->setDecimals(1);
    intervalBox_->setSuffix(tr(" s"));
    intervalBox_->setValue(Seconds(Acquisition::kDefaultInterval));
    readingForm->addRow(tr("Read interval"), intervalBox_);
    spanBox_ = new QComboBox;
    // The entries must stand in the order of VisibleSpan, as the index is cast to it and back.
    spanBox_->addItems({tr("last 5 min"), tr("last 1 h"), tr("last day"), tr("last week"), tr("last month"), tr("all")});
    readingForm->addRow(tr("Show"), spanBox_);
    shownList_ = new QListWidget;
    shownList_->setToolTip(tr("Loggers drawn in the charts"));
    readingForm->addRow(tr("Charts"), shownList_);
    layout->addWidget(reading);

    auto *files = new QGroupBox(tr("Recording"));
    auto *fileLayout = new QVBoxLayout(files);
    recordButton_ = new QPushButton(tr("Start recording..."));
    recordingLabel_ = new QLabel(tr("not recording"));
    recordingLabel_->setWordWrap(true);
    auto *open = new QPushButton(tr("Open recording..."));
    auto *png = new QPushButton(tr("Export PNG..."));
    auto *svg = new QPushButton(tr("Export SVG..."));
    for (QWidget *widget : std::initializer_list<QWidget *>{recordButton_, recordingLabel_, open, png, svg})
        fileLayout->addWidget(widget);
    layout->addWidget(files);
    layout->addStretch(1);

    // Connected after the boxes have their start values, so that filling them does not set the
    // interval or redraw the charts.
    connect(refreshPorts, &QPushButton::clicked, this, &MonitorWindow::ShowPorts);
    connect(add, &QPushButton::clicked, this, &MonitorWindow::AddChosenLogger);
    connect(remove, &QPushButton::clicked, this, &MonitorWindow::RemoveChosenLogger);
    connect(intervalBox_, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
        acquisition_->SetInterval(std::chrono::milliseconds(std::llround(seconds * 1000)));
    });
    // Picking another span gives up a zoomed or panned range. Picking the current one again sends
    // no signal, and the range stays.
    connect(spanBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        span_ = static_cast<VisibleSpan>(index);
        chosenRange_.reset();
        RefreshCharts();
    });
    connect(shownList_, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        SetLoggerShown(item->text(), item->checkState() == Qt::Checked);
    });
    connect(recordButton_, &QPushButton::clicked, this, &MonitorWindow::ToggleRecording);
    connect(open, &QPushButton::clicked, this, &MonitorWindow::ChooseRecordingToOpen);
    connect(png, &QPushButton::clicked, this, [this] { ChooseExport(false); });
    connect(svg, &QPushButton::clicked, this, [this] { ChooseExport(true); });
    ShowPorts();
    return panel;
}

// The ports `korvex ports` lists, each with what the system tells about it.
void MonitorWindow::ShowPorts() {
    // Clearing the box would lose a port being typed, so the text is put back at the end. At the
    // first call it is empty, which leaves the box blank instead of showing the first port as
    // chosen.
    const QString typed = portBox_->currentText();
    portBox_->clear();
    for (const ports::SerialPort &port : ports::ListSerialPorts()) {
        QStringList about;
        if (!port.description.empty()) about << QString::fromStdString(port.description);
        for (const std::string &name : port.stableNames) about << QFileInfo(QString::fromStdString(name)).fileName();
        if (port.Busy()) about << tr("busy: %1").arg(QString::fromStdString(ports::HoldersText(*port.holders)));
        const QString device = QString::fromStdString(port.device);
        portBox_->addItem(about.isEmpty() ? device : device + QStringLiteral(" (%1)").arg(about.join(QStringLiteral("; "))),
                          device);
    }
    portBox_->setEditText(typed);
}

void MonitorWindow::AddChosenLogger() {
    // Looks the text up instead of taking the current index, which may belong to an entry the user
    // has since typed over. A listed text gives the device stored with it; anything else is taken
    // as the port itself, trimmed.
    const int index = portBox_->findText(portBox_->currentText());
    const QString port = index >= 0 ? portBox_->itemData(index).toString() : portBox_->currentText().trimmed();
    if (port.isEmpty()) return Report(tr("Choose or type a port first."));
    reader::Channels channels;
    for (const QComboBox *box : channelBoxes_) channels.push_back(box->currentIndex());
    AddLogger({port, channels});
}

void MonitorWindow::RemoveChosenLogger() {
    if (QListWidgetItem *item = loggerList_->currentItem()) RemoveLogger(item->data(Qt::UserRole).toString());
}

bool MonitorWindow::AddLogger(const LoggerSetup &setup) {
    if (const auto known = loggers_.find(setup.port); known != loggers_.end() && known->second) {
        Report(tr("%1 is read already.").arg(setup.port));
        return false;
    }
    // Recorded loggers leave before the new one comes, so its row and curves do not start with
    // values from a file.
    LeaveRecording();
    // Asked before the entry is made, so a refusal leaves no row behind. A first reading cannot
    // overtake the setup: it waits in the event queue until this call is over.
    if (!acquisition_->Add(setup)) {
        Report(tr("%1 cannot be read: every port slot is in use.").arg(setup.port));
        return false;
    }
    LoggerFor(setup.port) = setup;
    table_->SetState(setup.port, tr("opening"));
    table_->SetName(setup.port, setup.name);
    auto *item = new QListWidgetItem(
        QStringLiteral("%1: %2").arg(LoggerText(setup.port, setup.name), ChannelsText(setup.channelTypes)));
    item->setData(Qt::UserRole, setup.port);
    loggerList_->addItem(item);
    return true;
}

void MonitorWindow::RemoveLogger(const QString &port) {
    const auto found = loggers_.find(port);
    if (found == loggers_.end()) return;
    // A reading of this port may still be queued; OnReading finds no setup for it and drops it.
    acquisition_->Remove(port);
    table_->RemoveLogger(port);
    loggers_.erase(found);
    for (int i = 0; i < loggerList_->count(); ++i)
        if (loggerList_->item(i)->data(Qt::UserRole).toString() == port) delete loggerList_->takeItem(i--);
    for (QListWidgetItem *item : shownList_->findItems(port, Qt::MatchExactly)) delete item;
    hiddenLoggers_.erase(port);
    store_.RemovePort(port);
    RefreshCharts();
}

void MonitorWindow::SetReadInterval(std::chrono::milliseconds interval) {
    // The box keeps one decimal and its signal sets the rounded interval, so the exact one is set
    // after it: 1234 ms are shown as 1.2 s, set as 1200 and then as 1234.
    intervalBox_->setValue(Seconds(interval));
    acquisition_->SetInterval(interval);  // also below the box's smallest step
}

void MonitorWindow::SetVisibleSpan(VisibleSpan span) { spanBox_->setCurrentIndex(static_cast<int>(span)); }

// Finds the port's entry or makes one along with its table row and its line in the charts list, so
// the three exist together. A new entry has no setup, which means recorded, until AddLogger fills
// it.
std::optional<LoggerSetup> &MonitorWindow::LoggerFor(const QString &port) {
    const auto found = loggers_.find(port);
    if (found != loggers_.end()) return found->second;
    table_->AddLogger(port);
    ListShownLogger(port);
    FitTableColumns();
    return loggers_.emplace(port, std::nullopt).first->second;
}

void MonitorWindow::FitTableColumns() { tableView_->resizeColumnsToContents(); }

void MonitorWindow::OnReading(const reader::Reading &read) {
    // The port may also have come back without a setup, if a recording was opened while this
    // reading was queued; the test below keeps the reading out of what that recording shows.
    const auto found = loggers_.find(QString::fromStdString(read.port));
    if (found == loggers_.end() || !found->second) return;  // removed while it was being read
    // Named and calibrated as its site file says, for the charts, the table and the recordings alike.
    reader::Reading reading = read;
    reading.name = found->second->name.toStdString();
    // A channel type without a calibration in the setup keeps what the reading brought.
    for (reader::ChannelReading &channel : reading.channels)
        if (const auto calibration = found->second->calibrations.find(channel.type);
            calibration != found->second->calibrations.end())
            channel.calibration = calibration->second;
    ShowReading(reading);
    if (recorder_) RecordToCsv(reading);
    if (!storeRecorder_) return;
    // Kept for the next write to the store. The bounds that VisibleRange uses grow here without
    // asking the file again; they hold even if the clock steps back, as 5000 then 4000 gives 4000
    // to 5000.
    pendingForStore_.push_back(reading);
    const std::int64_t time = reader::EpochMilliseconds(reading.time);
    historyFirst_ = std::min(historyFirst_.value_or(time), time);
    historyLast_ = std::max(historyLast_.value_or(time), time);
}

void MonitorWindow::RecordToCsv(const reader::Reading &reading) {
    try {
        recorder_->Write(reading);
    } catch (const std::runtime_error &error) {
        StopOnRecordingFailure(QString::fromUtf8(error.what()));
    }
}

void MonitorWindow::WritePendingToStore() {
    if (!storeRecorder_ || pendingForStore_.empty()) return;
    try {
        // The list is cleared once Append has come back; on a failure StopOnRecordingFailure drops
        // it with the recorder, so it is not tried again at the next tick.
        storeRecorder_->Append(pendingForStore_);
        pendingForStore_.clear();
    } catch (const std::runtime_error &error) {
        StopOnRecordingFailure(QString::fromUtf8(error.what()));
    }
}

// Ends the recording but not the reading. It reports instead of throwing, as it is also reached
// from the timer and from queued calls, where nobody would catch.
void MonitorWindow::StopOnRecordingFailure(const QString &message) {
    recorder_.reset();
    storeRecorder_.reset();
    pendingForStore_.clear();
    recordButton_->setText(tr("Start recording..."));
    recordingLabel_->setText(tr("Recording stopped: %1").arg(message));
    Report(recordingLabel_->text());
}

// Feeds the live series also while the charts show a store being recorded, so they are current
// when StopRecording goes back to them. It marks the charts instead of drawing; the timer does
// that.
void MonitorWindow::ShowReading(const reader::Reading &reading) {
    store_.Add(reading);
    chartsDirty_ = true;
    LoggerFor(QString::fromStdString(reading.port));
    if (table_->Show(reading)) FitTableColumns();
}

void MonitorWindow::LeaveRecording() {
    for (auto row = loggers_.begin(); row != loggers_.end();) {
        const auto current = row++;
        if (!current->second) RemoveLogger(current->first);
    }
    // A store still being recorded keeps its queries; those of an opened file go. They go before
    // importDir_, whose directory holds the store they read when a csv or jsonl file was opened.
    if (importDir_ || (history_ && !storeRecorder_)) {
        history_.reset();
        historyPoints_.reset();
        importDir_.reset();
    }
    setWindowTitle(tr("Logger monitor"));
}

QString MonitorWindow::LoggerState(const QString &port) const { return table_->State(port); }

void MonitorWindow::RefreshCharts() {
    chartsDirty_ = false;
    if (!history_) return charts_->Show(store_, SpanMsecs(span_), hiddenLoggers_);
    WritePendingToStore();  // what the charts ask for includes the newest readings
    // An empty store has nothing to ask for, and VisibleRange would dereference the missing bound.
    if (!historyLast_) return;
    const auto [from, to] = VisibleRange();
    history_->Request({{}, reader::ReadingTime(std::chrono::milliseconds(from)),
                       reader::ReadingTime(std::chrono::milliseconds(to)), charts_->PlotColumns()});
}

// The range to ask of the store: one the user zoomed or panned to, else the span counted back from
// 1 ms past the newest reading. With the newest at 1,000,000 ms, five minutes are 700,001 to
// 1,000,001. Without a chosen range the store's bounds must be known.
std::pair<std::int64_t, std::int64_t> MonitorWindow::VisibleRange() const {
    if (chosenRange_) return *chosenRange_;
    const std::int64_t end = *historyLast_ + 1;  // the newest reading included
    if (const auto span = SpanMsecs(span_)) return {end - *span, end};
    return {*historyFirst_, std::max(end, *historyFirst_ + 1)};
}

// The range stays where it is as new readings come, until another span is picked or another store
// is shown. Live charts go by span_ and take no notice of it.
void MonitorWindow::ShowTimeRange(std::int64_t fromMsecs, std::int64_t toMsecs) {
    chosenRange_ = {fromMsecs, toMsecs};
    RefreshCharts();
}

// Keeps one time in place, the one at the given share of the range, 0 being its start. From 0 to
// 100,000 ms with factor 0.5 at 0.25, the pivot is 25,000 and the new range 12,500 to 62,500,
// where 25,000 is again a quarter of the way.
void MonitorWindow::ZoomStore(double factor, double at) {
    if (!history_ || !historyLast_) return;  // the store's points are about to give way to live lines
    const auto [from, to] = VisibleRange();
    const double span = static_cast<double>(to - from);
    // The shortest span wins over the factor: 100 seconds at 0.01 give 10 seconds, not 1.
    const double zoomed = std::max(span * factor, static_cast<double>(kShortestSpanMsecs));
    const double pivot = static_cast<double>(from) + span * at;
    const auto zoomedFrom = static_cast<std::int64_t>(pivot - zoomed * at);
    ShowTimeRange(zoomedFrom, zoomedFrom + static_cast<std::int64_t>(zoomed));
}

void MonitorWindow::PanStore(double share) {
    if (!history_ || !historyLast_) return;
    const auto [from, to] = VisibleRange();
    // A share of the visible length, later for a positive one: 0.1 of a minute moves both ends by
    // 6 seconds, and the length stays.
    const auto shift = static_cast<std::int64_t>(static_cast<double>(to - from) * share);
    ShowTimeRange(from + shift, to + shift);
}

void MonitorWindow::SetLoggerShown(const QString &port, bool shown) {
    if (shown) hiddenLoggers_.erase(port);
    else hiddenLoggers_.insert(port);
    // setCheckState would send itemChanged, whose handler calls this method again.
    const QSignalBlocker quiet(shownList_);
    for (QListWidgetItem *item : shownList_->findItems(port, Qt::MatchExactly))
        item->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
    // With an answer in hand, hiding or showing a logger needs a redraw and no new query.
    if (!historyPoints_) return RefreshCharts();
    const auto [from, to] = VisibleRange();
    charts_->ShowHistory(*historyPoints_, from, to, hiddenLoggers_);
}

// In port order, ttyUSB2 before ttyUSB10.
void MonitorWindow::ListShownLogger(const QString &port) {
    const auto order = [](const QString &name) {
        return ports::PortOrder(std::u16string_view(reinterpret_cast<const char16_t *>(name.constData()),
                                                     static_cast<std::size_t>(name.size())));
    };
    // Stops at the first port that does not sort before the new one, which keeps the list sorted
    // as it grows.
    int row = 0;
    while (row < shownList_->count() && order(shownList_->item(row)->text()) < order(port)) ++row;
    auto *item = new QListWidgetItem(port);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    const QSignalBlocker quiet(shownList_);
    shownList_->insertItem(row, item);
}

// Forgets the store shown before and its chosen range, then sets up queries on this one. It draws
// nothing; the caller refreshes afterwards. An empty store leaves the bounds unset until the first
// recorded reading gives them.
void MonitorWindow::ShowStore(const std::filesystem::path &file, const store::Span &span) {
    historyPoints_.reset();
    chosenRange_.reset();
    historyFirst_.reset();
    historyLast_.reset();
    if (span.first) historyFirst_ = reader::EpochMilliseconds(*span.first), historyLast_ = reader::EpochMilliseconds(*span.last);
    history_ = std::make_unique<HistoryQueries>(file);
    connect(history_.get(), &HistoryQueries::Answered, this, &MonitorWindow::ShowHistory);
    connect(history_.get(), &HistoryQueries::Failed, this, &MonitorWindow::Report);
}

void MonitorWindow::ShowHistory(std::shared_ptr<const store::ChartPoints> points, const store::ChartRequest &request) {
    // Kept so that SetLoggerShown can draw again. The range drawn is the request's own, which the
    // points were made for; the user may have zoomed on since it was sent.
    historyPoints_ = std::move(points);
    charts_->ShowHistory(*historyPoints_, reader::EpochMilliseconds(request.from), reader::EpochMilliseconds(request.to), hiddenLoggers_);
}

void MonitorWindow::StartRecording(const QString &path) {
    // The former recording ends first, so at most one recorder is set. If closing it fails, the
    // error goes to the caller and no new one starts.
    StopRecording();
    try {
        if (IsStoreFile(path)) {
            LeaveRecording();  // a run shown from a file gives way to the one recorded
            storeRecorder_.emplace(path.toStdString(), store::Store::Mode::Write);
            // The file may hold earlier runs: its summary gives their bounds, and the charts start
            // with what is there.
            ShowStore(storeRecorder_->File(), StoredSpan(storeRecorder_->Summarize()));
            RefreshCharts();
        } else {
            recorder_.emplace(path.toStdString());
        }
    } catch (const std::runtime_error &error) {
        recordingLabel_->setText(QString::fromUtf8(error.what()));
        throw;
    }
    recordButton_->setText(tr("Stop recording"));
    recordingLabel_->setText(tr("Recording to %1").arg(path));
}

void MonitorWindow::StopRecording() {
    // An error from closing is kept and thrown at the end, so that the recorders, the button and
    // the label are put in order first. Close is called by hand because a destructor has no good
    // way to report a failure.
    std::optional<std::runtime_error> failure;
    // Done while the store's recorder is still there; otherwise the readings since the last tick
    // would be lost.
    WritePendingToStore();
    try {
        if (recorder_) recorder_->Close();
    } catch (const std::runtime_error &error) {
        failure = error;
    }
    recorder_.reset();
    if (storeRecorder_) {
        // The live series take the charts back.
        storeRecorder_.reset();
        history_.reset();
        historyPoints_.reset();
        chartsDirty_ = true;
    }
    recordButton_->setText(tr("Start recording..."));
    recordingLabel_->setText(failure ? QString::fromUtf8(failure->what()) : tr("not recording"));
    if (failure) throw *failure;
}

// For actions the user starts in this window: an exception must not leave a slot, as Qt does not
// carry it through its event loop. StartRecording and the like still throw for other callers.
void MonitorWindow::ReportFailure(const std::function<void()> &action) {
    try {
        action();
    } catch (const std::exception &error) {
        Report(QString::fromUtf8(error.what()));
    }
}

void MonitorWindow::ToggleRecording() {
    if (recorder_ || storeRecorder_) return ReportFailure([this] { StopRecording(); });
    const QString path = QFileDialog::getSaveFileName(this, tr("Record to"), QStringLiteral("readings.db"),
                                                      tr("Stores (*.db *.sqlite);;CSV files (*.csv)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return;
    ReportFailure([&] { StartRecording(path); });
}

void MonitorWindow::OpenRecording(const QString &path) {
    std::map<std::string, reader::Reading> lastReads;  // of each logger, for the table
    // Opened before anything is changed, so a file that cannot be read leaves the window as it
    // was. The callback overwrites a port's entry, so the last read passed for it remains.
    OpenedRecording opened = OpenRecordingAsStore(
        path, [&](const reader::Reading &reading) { lastReads.insert_or_assign(reading.port, reading); });
    while (!loggers_.empty()) RemoveLogger(loggers_.begin()->first);
    StopRecording();
    store_.Clear();
    for (const store::LoggerSummary &logger : opened.summary.loggers) {
        const QString port = QString::fromStdString(logger.port);
        // An entry without a setup marks the logger as recorded; LeaveRecording finds it by that.
        LoggerFor(port);
        table_->SetState(port, tr("recorded"));
    }
    for (const auto &[port, reading] : lastReads) table_->Show(reading);
    FitTableColumns();
    ShowStore(opened.store, StoredSpan(opened.summary));
    // ShowStore has by now replaced the queries on the store opened before, so that one's
    // directory can go here. Keeping the new directory lets an imported store outlive this method.
    importDir_ = std::move(opened.importDir);
    setWindowTitle(tr("Logger monitor: %1").arg(QFileInfo(path).fileName()));
    SetVisibleSpan(VisibleSpan::All);
    // SetVisibleSpan does nothing when All is selected already, so the request is sent here in any
    // case.
    RefreshCharts();
}

void MonitorWindow::ChooseRecordingToOpen() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Open recording"), QString(),
                                                      tr("Recordings (*.db *.sqlite *.csv *.jsonl *.json);;All files (*)"));
    if (path.isEmpty()) return;
    ReportFailure([&] { OpenRecording(path); });
}

void MonitorWindow::ExportPng(const QString &path) { charts_->ExportPng(path); }
void MonitorWindow::ExportSvg(const QString &path) { charts_->ExportSvg(path); }

void MonitorWindow::ChooseExport(bool svg) {
    const QString path = svg ? QFileDialog::getSaveFileName(this, tr("Export SVG"), QString(), tr("SVG (*.svg)"))
                             : QFileDialog::getSaveFileName(this, tr("Export PNG"), QString(), tr("PNG (*.png)"));
    if (path.isEmpty()) return;
    // Brings live charts up to the newest reading, as they may be half a second behind between
    // ticks.
    RefreshCharts();
    ReportFailure([&] { svg ? ExportSvg(path) : ExportPng(path); });
}

// Shown without a timeout, so it stays until another message takes its place.
void MonitorWindow::Report(const QString &message) { statusBar()->showMessage(message); }

}  // namespace korvex::monitor
