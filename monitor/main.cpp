// korvex-monitor: live charts of many loggers, recording, and pictures of
// recorded runs without a window.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "monitor/chart_panel.h"
#include "monitor/monitor_window.h"
#include "monitor/opened_recording.h"
#include "site/site_file.h"

namespace {

using namespace korvex::monitor;

// Pixels across for a rendered picture; its height is what the panel asks for once it holds the
// recording's charts.
constexpr int kRenderWidth = 1200;

// Looks through the raw arguments because Qt picks its platform while QApplication is built,
// before the command line parser can run.
bool Rendering(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--render") == 0) return true;
    return false;
}

int Fail(const QString &message) {
    std::fprintf(stderr, "korvex-monitor: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// The charts of a recording as PNG or, by the output's suffix, SVG: all of
// it, from a store, at the resolution that fits the picture's width.
int Render(const QString &recording, const QString &output) {
    ChartPanel charts;
    try {
        // Declared before the store and so destroyed after it: it may hold the directory of a
        // store made from a csv or jsonl file.
        const OpenedRecording opened = OpenRecordingAsStore(recording);
        const korvex::store::Span span = StoredSpan(opened.summary);
        if (!span.first) return Fail(QStringLiteral("%1: no readings").arg(recording));
        korvex::store::Store store(opened.store, korvex::store::Store::Mode::Read);
        // Reads the column count at each call, so a second call fits the points to the size the
        // panel has by then. The end is 1 ms past the last reading to take that reading in:
        // readings from 1000 to 5000 ms give 1000 to 5001, and a single reading still gives a span
        // that is not empty.
        const auto draw = [&] {
            const korvex::store::ChartRequest request{{}, *span.first, *span.last + std::chrono::milliseconds(1),
                                                      charts.PlotColumns()};
            charts.ShowHistory(korvex::store::FindChartPoints(store, request),
                               korvex::reader::EpochMilliseconds(request.from), korvex::reader::EpochMilliseconds(request.to), {});
        };
        // The first drawing fills the panel before its preferred height is asked for; the one
        // after show() fetches the points again for the laid-out width.
        draw();
        charts.resize(kRenderWidth, charts.PreferredHeight());
        charts.show();  // lays the charts out; offscreen, nothing appears
        draw();
    } catch (const std::exception &error) {
        return Fail(QString::fromUtf8(error.what()));
    }
    // run.SVG counts as svg too; any other suffix, or none, goes to the PNG export.
    const bool svg = QFileInfo(output).suffix().compare(QStringLiteral("svg"), Qt::CaseInsensitive) == 0;
    try {
        svg ? charts.ExportSvg(output) : charts.ExportPng(output);
    } catch (const std::runtime_error &error) {
        return Fail(QString::fromUtf8(error.what()));
    }
    return 0;
}

// The loggers of a site file and its interval, unless the command line gave
// ports or an interval; false (its mistakes on stderr, as korvex check-site
// tells them) for a file with mistakes.
bool TakeSite(const QString &path, const QStringList &ports, bool intervalGiven, MonitorWindow &window) {
    // Every mistake is printed before the function gives up, and the window is not touched until
    // the file has none, so a bad file adds no loggers.
    const korvex::site::SiteCheck check = korvex::site::CheckSiteFile(path.toStdString());
    for (const korvex::site::SiteMistake &mistake : check.mistakes)
        std::fprintf(stderr, "%s\n", korvex::site::MistakeLine(mistake).c_str());
    if (!check.mistakes.empty()) return false;
    const korvex::site::Site &site = check.site;
    // An interval out of range is brought to the nearest limit here, whereas main refuses one from
    // the command line. 2.5 seconds become 2500 ms.
    if (site.intervalSeconds && !intervalGiven)
        window.SetReadInterval(std::clamp(std::chrono::milliseconds(std::llround(*site.intervalSeconds * 1000)),
                                          Acquisition::kShortestInterval, Acquisition::kLongestInterval));
    for (const korvex::site::SiteLogger &logger : site.loggers) {
        const QString port = QString::fromStdString(logger.port);
        // Ports on the command line pick from the file: with /dev/ttyUSB1 given, the file's other
        // loggers are left out, and that one keeps its name, channels and calibrations.
        if (!ports.isEmpty() && !ports.contains(port)) continue;
        window.AddLogger({port, logger.channels, QString::fromStdString(logger.name), logger.calibrations});
    }
    return true;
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
                                    QStringLiteral("Draw the charts of a store or a recorded csv or jsonl file, without a window."),
                                    QStringLiteral("RECORDING"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("Picture to write with --render (.png or .svg)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption site(QStringLiteral("site"),
                                  QStringLiteral("Loggers (names, ports, channels) and interval from a site FILE (see "
                                                 "korvex check-site); PORTs and --interval given win."),
                                  QStringLiteral("FILE"));
    parser.addOptions({interval, render, output, site});
    parser.process(application);

    // Rendering ends here, before a window or any reading exists; PORTs, --interval and --site
    // have no effect on it.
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
    const QStringList ports = parser.positionalArguments();
    // The site's loggers come before the PORTs, so that a port in both gets the file's settings. A
    // given interval is set already, and TakeSite is told to leave it.
    if (parser.isSet(site) && !TakeSite(parser.value(site), ports, parser.isSet(interval), window)) return 2;
    // An added logger has the state "opening" from the start, so a port typed twice is added once
    // too.
    for (const QString &port : ports)
        if (window.LoggerState(port).isEmpty()) window.AddLogger({port});  // not one the site file gave
    window.show();
    return application.exec();
}
