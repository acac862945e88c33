// korvex-monitor: live charts of many loggers, recording, and pictures of
// recorded runs without a window.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "monitor/chart_panel.h"
#include "monitor/monitor_window.h"
#include "reader/recording.h"

namespace {

using namespace korvex::monitor;

constexpr int kRenderWidth = 1200;

bool Rendering(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--render") == 0) return true;
    return false;
}

int Fail(const QString &message) {
    std::fprintf(stderr, "korvex-monitor: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// The charts of a recording as PNG or, by the output's suffix, SVG.
int Render(const QString &recording, const QString &output) {
    SeriesStore store;
    try {
        korvex::reader::ReadRecording(recording.toStdString(),
                                      [&store](const korvex::reader::Reading &reading) { store.Add(reading); });
    } catch (const std::exception &error) {
        return Fail(QString::fromUtf8(error.what()));
    }
    ChartPanel charts;
    charts.Show(store, std::nullopt);
    charts.resize(kRenderWidth, charts.PreferredHeight());
    charts.show();  // lays the charts out; offscreen, nothing appears
    charts.Show(store, std::nullopt);
    const bool svg = QFileInfo(output).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0;
    const QString error = svg ? charts.ExportSvg(output) : charts.ExportPng(output);
    return error.isEmpty() ? 0 : Fail(error);
}

}  // namespace

int main(int argc, char **argv) {
    // A picture for a report or CI needs no display.
    if (Rendering(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvex-monitor"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Live charts of loggers' readings, with recording."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("PORT"), QStringLiteral("Loggers to read from the start (p, RH, T)."),
                                 QStringLiteral("[PORT...]"));
    const QCommandLineOption interval(QStringLiteral("interval"), QStringLiteral("Read interval in seconds (default 1)."),
                                      QStringLiteral("SECONDS"));
    const QCommandLineOption render(QStringLiteral("render"),
                                    QStringLiteral("Draw the charts of a recorded csv or jsonl file, without a window."),
                                    QStringLiteral("RECORDING"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("Picture to write with --render (.png or .svg)."),
                                    QStringLiteral("FILE"));
    parser.addOptions({interval, render, output});
    parser.process(application);

    if (parser.isSet(render)) {
        if (!parser.isSet(output)) return Fail(QStringLiteral("--render needs --output FILE"));
        return Render(parser.value(render), parser.value(output));
    }
    MonitorWindow window;
    if (parser.isSet(interval)) {
        bool ok = false;
        const auto given = std::chrono::milliseconds(std::llround(parser.value(interval).toDouble(&ok) * 1000));
        if (!ok || given < Acquisition::kShortestInterval || given > Acquisition::kLongestInterval)
            return Fail(QStringLiteral("--interval must be a number of seconds from %1 to %2")
                            .arg(std::chrono::duration<double>(Acquisition::kShortestInterval).count())
                            .arg(std::chrono::duration<double>(Acquisition::kLongestInterval).count()));
        window.SetReadInterval(given);
    }
    for (const QString &port : parser.positionalArguments()) window.AddLogger({port});
    window.show();
    return application.exec();
}
