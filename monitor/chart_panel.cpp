#include "monitor/chart_panel.h"

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <limits>
#include <ranges>

#include "monitor/channel_display.h"

namespace korvex::monitor {
namespace {

constexpr int kChartMinimumHeight = 220;
constexpr std::int64_t kMsecsPerDay = 24 * 3600 * 1000;
// Room above and below the lines, as a share of their range.
constexpr double kValueMargin = 0.08;

struct Range {
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    void Include(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    bool Empty() const { return low > high; }
};

std::vector<QList<QPointF>> SegmentsFrom(const std::vector<SeriesPoint> &points, std::int64_t from) {
    std::vector<QList<QPointF>> segments;
    for (const SeriesPoint &point : points) {
        if (point.msecs < from) continue;
        if (segments.empty() || point.startsSegment) segments.emplace_back();
        segments.back().append(QPointF(static_cast<double>(point.msecs), point.value));
    }
    return segments;
}

}  // namespace

ChartPanel::ChartPanel(QWidget *parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)),
      emptyHint_(new QLabel(tr("Add a logger or open a recording."), this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    emptyHint_->setAlignment(Qt::AlignCenter);
    layout_->addWidget(emptyHint_);
}

void ChartPanel::Show(const SeriesStore &store, std::optional<std::int64_t> spanMsecs) {
    const auto &all = store.AllSeries();
    if (!std::ranges::equal(all | std::views::keys, lines_ | std::views::keys)) Rebuild(store);
    const std::int64_t newest = store.NewestMsecs().value_or(0);
    const std::int64_t from = spanMsecs ? newest - *spanMsecs : std::numeric_limits<std::int64_t>::min();

    std::map<Quantity, Range> values;
    std::int64_t oldest = newest;
    for (auto &[key, line] : lines_) {
        const auto segments = SegmentsFrom(all.at(key).Points(), from);
        while (line.segments.size() < segments.size()) AddSegment(key, line);
        for (std::size_t i = 0; i < line.segments.size(); ++i)
            line.segments[i]->replace(i < segments.size() ? segments[i] : QList<QPointF>());
        for (const auto &segment : segments) {
            oldest = std::min(oldest, static_cast<std::int64_t>(segment.front().x()));
            for (const QPointF &point : segment) values[line.quantity].Include(point.y());
        }
    }
    const std::int64_t start = spanMsecs ? from : oldest;
    for (auto &[quantity, chart] : charts_) {
        chart.time->setFormat(newest - start > kMsecsPerDay ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm:ss"));
        chart.time->setRange(QDateTime::fromMSecsSinceEpoch(start), QDateTime::fromMSecsSinceEpoch(std::max(newest, start + 1000)));
        const Range range = values[quantity];
        if (range.Empty()) continue;
        const double margin = std::max((range.high - range.low) * kValueMargin, std::max(std::abs(range.high) * 0.001, 0.01));
        chart.values->setRange(range.low - margin, range.high + margin);
        chart.values->applyNiceNumbers();
    }
}

void ChartPanel::Rebuild(const SeriesStore &store) {
    for (auto &[quantity, chart] : charts_) delete chart.view;
    charts_.clear();
    lines_.clear();
    for (const auto &key : store.AllSeries() | std::views::keys) {
        Line &line = lines_[key];
        line.quantity = QuantityOfChannel(key.channelType);
        AddSegment(key, line);
    }
    emptyHint_->setVisible(charts_.empty());
    // Charts in a fixed order, whatever order they were added in.
    for (auto &[quantity, chart] : charts_) {
        layout_->removeWidget(chart.view);
        layout_->addWidget(chart.view, 1);
    }
}

ChartPanel::Chart &ChartPanel::AddChart(Quantity quantity) {
    auto *chart = new QChart;
    chart->setTitle(QuantityTitle(quantity));
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto *time = new QDateTimeAxis;
    time->setTickCount(7);
    auto *values = new QValueAxis;
    values->setLabelFormat(QStringLiteral("%.6g"));
    values->setTickCount(6);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);
    auto *view = new QChartView(chart, this);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(kChartMinimumHeight);
    layout_->addWidget(view, 1);
    return charts_.emplace(quantity, Chart{view, chart, time, values}).first->second;
}

QLineSeries *ChartPanel::AddSegment(const SeriesKey &key, Line &line) {
    auto found = charts_.find(line.quantity);
    Chart &chart = found != charts_.end() ? found->second : AddChart(line.quantity);
    auto *segment = new QLineSeries;
    chart.chart->addSeries(segment);
    segment->attachAxis(chart.time);
    segment->attachAxis(chart.values);
    if (line.segments.empty()) {
        segment->setName(key.port + QLatin1Char(' ') + ChannelName(key.channelType));
    } else {
        segment->setPen(line.segments.front()->pen());
        for (QLegendMarker *marker : chart.chart->legend()->markers(segment)) marker->setVisible(false);
    }
    line.segments.push_back(segment);
    return segment;
}

std::vector<Quantity> ChartPanel::Quantities() const {
    const auto keys = charts_ | std::views::keys;
    return {keys.begin(), keys.end()};
}

int ChartPanel::PreferredHeight() const {
    return std::max<int>(1, static_cast<int>(charts_.size())) * kChartMinimumHeight * 3 / 2;
}

QString ChartPanel::ExportPng(const QString &path) {
    if (!grab().save(path, "PNG")) return tr("%1: the picture could not be written").arg(path);
    return {};
}

QString ChartPanel::ExportSvg(const QString &path) {
    QSvgGenerator generator;
    generator.setFileName(path);
    generator.setSize(size());
    generator.setViewBox(rect());
    generator.setTitle(tr("Logger readings"));
    QPainter painter;
    if (!painter.begin(&generator)) return tr("%1: the drawing could not be written").arg(path);
    render(&painter);
    if (!painter.end()) return tr("%1: the drawing could not be written").arg(path);
    return {};
}

}  // namespace korvex::monitor
