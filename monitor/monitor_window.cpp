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
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

#include "monitor/channel_display.h"
#include "ports/serial_ports.h"

namespace korvex::monitor {
namespace {

// Charts are redrawn at most this often, however many loggers report.
constexpr std::chrono::milliseconds kRefreshPeriod{500};
constexpr int kChartsHeight = 680, kTableHeight = 170;

std::optional<std::int64_t> SpanMsecs(VisibleSpan span) {
    switch (span) {
        case VisibleSpan::FiveMinutes: return 5 * 60 * 1000;
        case VisibleSpan::OneHour: return 60 * 60 * 1000;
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

    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        if (chartsDirty_) RefreshCharts();
    });
    refreshTimer_->start(kRefreshPeriod);
}

MonitorWindow::~MonitorWindow() {
    acquisition_.reset();  // no reading arrives after this
    StopRecording();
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
    spanBox_->addItems({tr("last 5 min"), tr("last 1 h"), tr("all")});
    readingForm->addRow(tr("Show"), spanBox_);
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

    connect(refreshPorts, &QPushButton::clicked, this, &MonitorWindow::ShowPorts);
    connect(add, &QPushButton::clicked, this, &MonitorWindow::AddChosenLogger);
    connect(remove, &QPushButton::clicked, this, &MonitorWindow::RemoveChosenLogger);
    connect(intervalBox_, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
        acquisition_->SetInterval(std::chrono::milliseconds(std::llround(seconds * 1000)));
    });
    connect(spanBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        span_ = static_cast<VisibleSpan>(index);
        RefreshCharts();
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
    LeaveRecording();
    if (!acquisition_->Add(setup)) {
        Report(tr("%1 cannot be read: every port slot is in use.").arg(setup.port));
        return false;
    }
    LoggerFor(setup.port) = setup;
    table_->SetState(setup.port, tr("opening"));
    auto *item = new QListWidgetItem(QStringLiteral("%1: %2").arg(setup.port, ChannelsText(setup.channelTypes)));
    item->setData(Qt::UserRole, setup.port);
    loggerList_->addItem(item);
    return true;
}

void MonitorWindow::RemoveLogger(const QString &port) {
    const auto found = loggers_.find(port);
    if (found == loggers_.end()) return;
    acquisition_->Remove(port);
    table_->RemoveLogger(port);
    loggers_.erase(found);
    for (int i = 0; i < loggerList_->count(); ++i)
        if (loggerList_->item(i)->data(Qt::UserRole).toString() == port) delete loggerList_->takeItem(i--);
    store_.RemovePort(port);
    RefreshCharts();
}

void MonitorWindow::SetReadInterval(std::chrono::milliseconds interval) {
    intervalBox_->setValue(Seconds(interval));
    acquisition_->SetInterval(interval);  // also below the box's smallest step
}

void MonitorWindow::SetVisibleSpan(VisibleSpan span) { spanBox_->setCurrentIndex(static_cast<int>(span)); }

std::optional<LoggerSetup> &MonitorWindow::LoggerFor(const QString &port) {
    const auto found = loggers_.find(port);
    if (found != loggers_.end()) return found->second;
    table_->AddLogger(port);
    FitTableColumns();
    return loggers_.emplace(port, std::nullopt).first->second;
}

void MonitorWindow::FitTableColumns() { tableView_->resizeColumnsToContents(); }

void MonitorWindow::OnReading(const reader::Reading &reading) {
    const auto found = loggers_.find(QString::fromStdString(reading.port));
    if (found == loggers_.end() || !found->second) return;  // removed while it was being read
    ShowReading(reading);
    if (!recorder_) return;
    try {
        recorder_->Write(reading);
    } catch (const std::runtime_error &error) {
        recorder_.reset();
        recordButton_->setText(tr("Start recording..."));
        recordingLabel_->setText(tr("Recording stopped: %1").arg(QString::fromUtf8(error.what())));
        Report(recordingLabel_->text());
    }
}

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
    setWindowTitle(tr("Logger monitor"));
}

QString MonitorWindow::LoggerState(const QString &port) const { return table_->State(port); }

void MonitorWindow::RefreshCharts() {
    chartsDirty_ = false;
    charts_->Show(store_, SpanMsecs(span_));
}

QString MonitorWindow::StartRecording(const QString &path) {
    StopRecording();
    try {
        recorder_.emplace(path.toStdString());
    } catch (const std::runtime_error &error) {
        recordingLabel_->setText(QString::fromUtf8(error.what()));
        return recordingLabel_->text();
    }
    recordButton_->setText(tr("Stop recording"));
    recordingLabel_->setText(tr("Recording to %1").arg(path));
    return {};
}

QString MonitorWindow::StopRecording() {
    QString error;
    try {
        if (recorder_) recorder_->Close();
    } catch (const std::runtime_error &failure) {
        error = QString::fromUtf8(failure.what());
    }
    recorder_.reset();
    recordButton_->setText(tr("Start recording..."));
    recordingLabel_->setText(error.isEmpty() ? tr("not recording") : error);
    return error;
}

void MonitorWindow::ToggleRecording() {
    if (recorder_) {
        if (const QString error = StopRecording(); !error.isEmpty()) Report(error);
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, tr("Record to"), QString(), tr("CSV files (*.csv)"),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return;
    if (const QString error = StartRecording(path); !error.isEmpty()) Report(error);
}

QString MonitorWindow::OpenRecording(const QString &path) {
    std::vector<reader::Reading> readings;
    try {
        readings = reader::ReadRecording(path.toStdString());
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    while (!loggers_.empty()) RemoveLogger(loggers_.begin()->first);
    StopRecording();
    store_.Clear();
    for (const reader::Reading &reading : readings) ShowReading(reading);
    setWindowTitle(tr("Logger monitor: %1").arg(QFileInfo(path).fileName()));
    SetVisibleSpan(VisibleSpan::All);
    RefreshCharts();
    return {};
}

void MonitorWindow::ChooseRecordingToOpen() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Open recording"), QString(),
                                                      tr("Recordings (*.csv *.jsonl *.json);;All files (*)"));
    if (path.isEmpty()) return;
    if (const QString error = OpenRecording(path); !error.isEmpty()) Report(error);
}

QString MonitorWindow::ExportPng(const QString &path) { return charts_->ExportPng(path); }
QString MonitorWindow::ExportSvg(const QString &path) { return charts_->ExportSvg(path); }

void MonitorWindow::ChooseExport(bool svg) {
    const QString path = svg ? QFileDialog::getSaveFileName(this, tr("Export SVG"), QString(), tr("SVG (*.svg)"))
                             : QFileDialog::getSaveFileName(this, tr("Export PNG"), QString(), tr("PNG (*.png)"));
    if (path.isEmpty()) return;
    RefreshCharts();
    if (const QString error = svg ? ExportSvg(path) : ExportPng(path); !error.isEmpty()) Report(error);
}

void MonitorWindow::Report(const QString &message) { statusBar()->showMessage(message); }

}  // namespace korvex::monitor
