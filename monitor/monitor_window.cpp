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
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

#include "monitor/channel_display.h"
#include "ports/serial_ports.h"

namespace korvex::monitor {
namespace {

// Charts are redrawn at most this often, however many loggers report.
constexpr std::chrono::milliseconds kRefreshPeriod{500};
constexpr std::array<std::int32_t, 3> kDefaultChannels{0, 5, 7};  // p, RH, T
constexpr int kChartsHeight = 680, kTableHeight = 170;
constexpr double kMinimumIntervalSeconds = 0.1, kMaximumIntervalSeconds = 3600;

enum Column { PortColumn, StateColumn, FirstChannelColumn, TimeColumn = FirstChannelColumn + 3, ColumnCount };

std::optional<std::int64_t> SpanMsecs(VisibleSpan span) {
    switch (span) {
        case VisibleSpan::FiveMinutes: return 5 * 60 * 1000;
        case VisibleSpan::OneHour: return 60 * 60 * 1000;
        case VisibleSpan::All: break;
    }
    return std::nullopt;
}

QString StateOf(const LoggerRecord &record) {
    if (record.Succeeded()) return QObject::tr("reading");
    const QString reason = QStringLiteral("%1 (%2)").arg(record.error).arg(record.result);
    return NeedsReconnect(record) ? QObject::tr("not answering, reconnecting: %1").arg(reason)
                                  : QObject::tr("not answering: %1").arg(reason);
}

QString ChannelsText(const std::array<std::int32_t, 3> &types) {
    QStringList names;
    for (const std::int32_t type : types) names << ChannelName(type);
    return names.join(QStringLiteral(", "));
}

}  // namespace

MonitorWindow::MonitorWindow(QWidget *parent)
    : QMainWindow(parent), charts_(new ChartPanel), table_(new QTableWidget(0, ColumnCount)),
      refreshTimer_(new QTimer(this)),
      acquisition_(std::make_unique<Acquisition>([this](const LoggerRecord &record) {
          // From a reading thread: the window takes it on its own thread.
          QMetaObject::invokeMethod(this, [this, record] { OnRecord(record); }, Qt::QueuedConnection);
      })) {
    setWindowTitle(tr("Logger monitor"));
    table_->setHorizontalHeaderLabels(
        {tr("Logger"), tr("State"), tr("Channel 1"), tr("Channel 2"), tr("Channel 3"), tr("Last read")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    // Fitting the columns to their contents at every new value would lay out
    // the text of every cell again, many times a second with many loggers:
    // they are fitted when a row comes or a state changes instead.
    table_->horizontalHeader()->setStretchLastSection(true);

    auto *chartArea = new QScrollArea;
    chartArea->setWidget(charts_);
    chartArea->setWidgetResizable(true);
    auto *right = new QSplitter(Qt::Vertical);
    right->addWidget(chartArea);
    right->addWidget(table_);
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
    acquisition_.reset();  // no record arrives after this
    recorder_.Close();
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
        channelBoxes_[k]->setCurrentIndex(kDefaultChannels[k]);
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
    intervalBox_->setRange(kMinimumIntervalSeconds, kMaximumIntervalSeconds);
    intervalBox_->setDecimals(1);
    intervalBox_->setSuffix(tr(" s"));
    intervalBox_->setValue(std::chrono::duration<double>(Acquisition::kDefaultInterval).count());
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
    AddLogger({port, {channelBoxes_[0]->currentIndex(), channelBoxes_[1]->currentIndex(), channelBoxes_[2]->currentIndex()}});
}

void MonitorWindow::RemoveChosenLogger() {
    if (QListWidgetItem *item = loggerList_->currentItem()) RemoveLogger(item->data(Qt::UserRole).toString());
}

bool MonitorWindow::AddLogger(const LoggerSetup &setup) {
    if (loggers_.contains(setup.port) && loggers_.at(setup.port).setup) {
        Report(tr("%1 is read already.").arg(setup.port));
        return false;
    }
    LeaveRecording();
    if (!acquisition_->Add(setup)) {
        Report(tr("%1 cannot be read: every port slot is in use.").arg(setup.port));
        return false;
    }
    RowFor(setup.port).setup = setup;
    table_->item(loggers_.at(setup.port).row, StateColumn)->setText(tr("opening"));
    auto *item = new QListWidgetItem(QStringLiteral("%1: %2").arg(setup.port, ChannelsText(setup.channelTypes)));
    item->setData(Qt::UserRole, setup.port);
    loggerList_->addItem(item);
    return true;
}

void MonitorWindow::RemoveLogger(const QString &port) {
    const auto found = loggers_.find(port);
    if (found == loggers_.end()) return;
    acquisition_->Remove(port);
    table_->removeRow(found->second.row);
    for (auto &[other, row] : loggers_)
        if (row.row > found->second.row) --row.row;
    loggers_.erase(found);
    for (int i = 0; i < loggerList_->count(); ++i)
        if (loggerList_->item(i)->data(Qt::UserRole).toString() == port) delete loggerList_->takeItem(i--);
    store_.RemovePort(port);
    RefreshCharts();
}

void MonitorWindow::SetReadInterval(std::chrono::milliseconds interval) {
    intervalBox_->setValue(std::chrono::duration<double>(interval).count());
    acquisition_->SetInterval(interval);  // also below the box's smallest step
}

void MonitorWindow::SetVisibleSpan(VisibleSpan span) { spanBox_->setCurrentIndex(static_cast<int>(span)); }

MonitorWindow::LoggerRow &MonitorWindow::RowFor(const QString &port) {
    const auto found = loggers_.find(port);
    if (found != loggers_.end()) return found->second;
    const int row = table_->rowCount();
    table_->insertRow(row);
    for (int column = 0; column < ColumnCount; ++column) table_->setItem(row, column, new QTableWidgetItem);
    table_->item(row, PortColumn)->setText(port);
    table_->resizeColumnsToContents();
    return loggers_.emplace(port, LoggerRow{row, std::nullopt}).first->second;
}

void MonitorWindow::OnRecord(const LoggerRecord &record) {
    const auto found = loggers_.find(record.port);
    if (found == loggers_.end() || !found->second.setup) return;  // removed while it was being read
    ShowRecord(record);
    if (!recorder_.IsOpen()) return;
    if (const QString error = recorder_.Write(record); !error.isEmpty()) {
        recorder_.Close();
        recordButton_->setText(tr("Start recording..."));
        recordingLabel_->setText(tr("Recording stopped: %1").arg(error));
        Report(recordingLabel_->text());
    }
}

void MonitorWindow::ShowRecord(const LoggerRecord &record) {
    store_.Add(record);
    chartsDirty_ = true;
    const int row = RowFor(record.port).row;
    if (QTableWidgetItem *state = table_->item(row, StateColumn); state->text() != StateOf(record)) {
        state->setText(StateOf(record));
        table_->resizeColumnToContents(StateColumn);
    }
    table_->item(row, TimeColumn)->setText(record.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (!record.Succeeded()) return;  // the last good values stay
    const bool firstValues = table_->item(row, FirstChannelColumn)->text().isEmpty();
    const QString separator = QLocale().decimalPoint();
    for (std::size_t k = 0; k < record.channels.size() && k < 3; ++k) {
        const ChannelSample &channel = record.channels[k];
        table_->item(row, FirstChannelColumn + static_cast<int>(k))
            ->setText(ChannelName(channel.type) + QStringLiteral(" = ") +
                      (channel.raw ? DisplayText(channel.type, *channel.raw, separator) : QString()));
    }
    if (firstValues) table_->resizeColumnsToContents();
}

void MonitorWindow::LeaveRecording() {
    for (auto row = loggers_.begin(); row != loggers_.end();) {
        const auto current = row++;
        if (!current->second.setup) RemoveLogger(current->first);
    }
    setWindowTitle(tr("Logger monitor"));
}

QString MonitorWindow::LoggerState(const QString &port) const {
    const auto found = loggers_.find(port);
    return found == loggers_.end() ? QString() : table_->item(found->second.row, StateColumn)->text();
}

void MonitorWindow::RefreshCharts() {
    chartsDirty_ = false;
    charts_->Show(store_, SpanMsecs(span_));
}

QString MonitorWindow::StartRecording(const QString &path) {
    QString error = recorder_.Open(path);
    if (error.isEmpty()) {
        recordButton_->setText(tr("Stop recording"));
        recordingLabel_->setText(tr("Recording to %1").arg(path));
    } else {
        recordingLabel_->setText(error);
    }
    return error;
}

QString MonitorWindow::StopRecording() {
    const QString error = recorder_.Close();
    recordButton_->setText(tr("Start recording..."));
    recordingLabel_->setText(error.isEmpty() ? tr("not recording") : error);
    return error;
}

void MonitorWindow::ToggleRecording() {
    if (recorder_.IsOpen()) {
        if (const QString error = StopRecording(); !error.isEmpty()) Report(error);
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, tr("Record to"), QString(), tr("CSV files (*.csv)"),
                                                      nullptr, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return;
    if (const QString error = StartRecording(path); !error.isEmpty()) Report(error);
}

QString MonitorWindow::OpenRecording(const QString &path) {
    std::vector<LoggerRecord> records;
    try {
        records = ReadRecording(path);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    while (!loggers_.empty()) RemoveLogger(loggers_.begin()->first);
    StopRecording();
    store_.Clear();
    for (const LoggerRecord &record : records) ShowRecord(record);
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
