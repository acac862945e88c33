/*
 * Draws logger readings as one Qt chart per quantity, made on demand by ChartFor and stacked in
 * one layout. Two modes share charts_: Show refills line segments from series in memory,
 * ShowHistory draws bands and mean lines anew at each call. lines_ tells them apart, being empty
 * while a store's points are shown, and each mode removes the other's charts first. Both end in
 * SetRanges, which sets the axes before ticks are chosen from them; a resized plot chooses its
 * ticks again. Wheel and drag change nothing here but emit ZoomAsked and PanAsked.
 */
#include "monitor/chart_panel.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDateTime>
#include <QCategoryAxis>
#include <QFontMetrics>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <stdexcept>
#include <cmath>
#include <functional>
#include <limits>
#include <ranges>

#include "monitor/axis_ticks.h"
#include "monitor/channel_display.h"
#include "ports/serial_ports.h"

namespace korvex::monitor {
namespace {

constexpr int kChartMinimumHeight = 220;
// Room above and below the lines, as a share of their range.
constexpr double kValueMargin = 0.08;
// Space a tick's label takes on an axis, in label heights (value axis) or
// beside the widest time label (time axis).
constexpr double kValueLabelRoom = 2.5;
const QString kWidestTimeLabel = QStringLiteral("00:00:00");
constexpr double kTimeLabelGap = 3;  // in widths of "0"
// QCategoryAxis keys its categories by label: a label seen before gets
// zero-width spaces, which nobody sees, to stay apart.
constexpr QChar kInvisibleMark(0x200B);

// Starts inverted, low above high, so that the first value included sets both ends and Empty can
// tell a range that got none.
struct Range {
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    void Include(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    bool Empty() const { return low > high; }
};

// A wheel step zooms in or out by this factor.
constexpr double kWheelZoom = 1.25;
constexpr int kWheelStep = 120;  // eighths of a degree in one notch
// How opaque a logger's min/max band is beside its line.
constexpr int kBandAlpha = 70;

// Hands wheel turns and drags over the plot to the panel, as shares of the
// plot's width, while `zoomable` says so; else the wheel scrolls the charts.
class ChartView : public QChartView {
public:
    ChartView(QChart *chart, QWidget *parent, std::function<bool()> zoomable, std::function<void(double, double)> zoom,
              std::function<void(double)> pan)
        : QChartView(chart, parent), zoomable_(std::move(zoomable)), zoom_(std::move(zoom)), pan_(std::move(pan)) {}

protected:
    void wheelEvent(QWheelEvent *event) override {
        if (!zoomable_()) return QChartView::wheelEvent(event);
        const double steps = event->angleDelta().y() / static_cast<double>(kWheelStep);
        // One notch up gives 1 / 1.25 = 0.8, a shorter span; one notch down gives 1.25. Devices
        // that send parts of a notch zoom by less: 30 of 120 gives about 0.95.
        zoom_(std::pow(kWheelZoom, -steps), Share(event->position().x()));
        event->accept();
    }
    void mousePressEvent(QMouseEvent *event) override {
        if (!zoomable_()) return QChartView::mousePressEvent(event);
        dragX_ = event->position().x();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!dragX_ || !(event->buttons() & Qt::LeftButton)) return;
        const double x = event->position().x();
        // Dragging left asks for a later span: 40 pixels on a plot 400 wide give 0.1. The width
        // counts as at least 1, against division by zero before the plot is laid out.
        pan_((*dragX_ - x) / std::max(chart()->plotArea().width(), 1.0));
        // The next move counts from here, so that each asks only for its own part of the drag.
        dragX_ = x;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        dragX_.reset();
        event->accept();
    }

private:
    // Where x lies in the plot, from 0 to 1: with the plot from 60 to 460, x = 160 gives 0.25. A
    // pointer beside the plot, over labels or legend, counts as at the nearer edge.
    double Share(double x) const {
        const QRectF plot = chart()->plotArea();
        return std::clamp((x - plot.left()) / std::max(plot.width(), 1.0), 0.0, 1.0);
    }

    std::function<bool()> zoomable_;
    std::function<void(double, double)> zoom_;
    std::function<void(double)> pan_;
    std::optional<double> dragX_;
};

// Takes the offset at that very moment, since daylight saving may change within a span. Qt gives
// seconds: 7200 becomes 7200000.
std::int64_t LocalUtcOffset(std::int64_t msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs).offsetFromUtc() * kMsecsPerSecond;
}

// Ticks at round times of the local clock, as many as their labels leave room for.
void PlaceTimeTicks(QCategoryAxis *axis, double plotWidth) {
    // The old categories go first: append takes only labels not yet there and values beyond the
    // last one, so leftovers would keep new ticks out.
    for (const QString &label : axis->categoriesLabels()) axis->remove(label);
    const QFontMetricsF metrics(axis->labelsFont());
    const double room =
        metrics.horizontalAdvance(kWidestTimeLabel) + kTimeLabelGap * metrics.horizontalAdvance(QLatin1Char('0'));
    const auto from = static_cast<std::int64_t>(axis->min()), to = static_cast<std::int64_t>(axis->max());
    const std::int64_t step = NiceTimeStep(to - from, static_cast<int>(plotWidth / room));
    axis->setStartValue(static_cast<double>(from));
    for (const TimeTick &tick : TimeTicks(from, to, step, LocalUtcOffset)) {
        // In 6-hour steps over two days "06:00" comes twice; append would ignore the second, and
        // its tick would be missing.
        QString label = QString::fromStdString(tick.label);
        while (axis->categoriesLabels().contains(label)) label += kInvisibleMark;
        axis->append(label, static_cast<double>(tick.msecs));
    }
}

// Ticks at round values, labelled with the decimals their step needs.
void PlaceValueTicks(QValueAxis *axis, double plotHeight) {
    const double room = QFontMetricsF(axis->labelsFont()).height() * kValueLabelRoom;
    // With labels 16 pixels high a tick needs 40, so a plot of 200 takes 5 steps; a range of 0.8
    // then gets steps of 0.2 and the format "%.1f".
    const double step = NiceValueStep(axis->max() - axis->min(), static_cast<int>(plotHeight / room));
    axis->setTickInterval(step);
    axis->setLabelFormat(QStringLiteral("%.%1f").arg(StepDecimals(step)));
}

void PlaceTicks(const QChart &chart, QCategoryAxis *time, QValueAxis *values) {
    PlaceTimeTicks(time, chart.plotArea().width());
    PlaceValueTicks(values, chart.plotArea().height());
}

// [from, to] along the bottom and the values with room above and below.
void SetRanges(const QChart &chart, QCategoryAxis *time, QValueAxis *values, std::int64_t fromMsecs,
               std::int64_t toMsecs, const Range &valueRange) {
    time->setRange(static_cast<double>(fromMsecs), static_cast<double>(toMsecs));
    if (!valueRange.Empty()) {
        // Values from 20 to 25 get 0.4 on either side. A flat line has no range to take a share
        // of, so the margin falls back to a thousandth of its value, 1 at 1000, or to 0.01 near
        // zero. An empty range leaves the axis as it was.
        const double margin = std::max((valueRange.high - valueRange.low) * kValueMargin,
                                       std::max(std::abs(valueRange.high) * 0.001, 0.01));
        values->setRange(valueRange.low - margin, valueRange.high + margin);
    }
    PlaceTicks(chart, time, values);
}

// Loggers as people number them: ttyUSB2 before ttyUSB10.
std::vector<const store::ChartLogger *> InPortOrder(const store::ChartPoints &points) {
    std::vector<const store::ChartLogger *> loggers;
    for (const store::ChartLogger &logger : points.loggers) loggers.push_back(&logger);
    std::ranges::sort(loggers, {}, [](const store::ChartLogger *logger) {
        return ports::PortOrder(std::string_view(logger->port));
    });
    return loggers;
}

QColor LoggerColor(std::size_t index) {
    constexpr int kHueStep = 47;  // neighbours far apart on the colour wheel
    // Index 1 gives hue 47, index 8 gives 376, which wraps to 16; hues repeat only after 360
    // loggers.
    return QColor::fromHsv(static_cast<int>(index) * kHueStep % 360, 210, 200);
}

// The x of a chart point: milliseconds since 1970, as a double for Qt Charts.
double ChartX(store::ReadingTime time) { return static_cast<double>(reader::EpochMilliseconds(time)); }

std::vector<QList<QPointF>> SegmentsFrom(const std::vector<SeriesPoint> &points, std::int64_t from) {
    std::vector<QList<QPointF>> segments;
    for (const SeriesPoint &point : points) {
        if (point.msecs < from) continue;
        // The first point kept opens a segment even without its flag, as the one that started the
        // segment may lie before `from`. Points at 10, 20, 30 and 40, with 30 starting a segment,
        // and `from` 15 give {20} and {30, 40}. No segment is left empty, which Show relies on
        // when it calls front().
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

void ChartPanel::Show(const SeriesStore &store, std::optional<std::int64_t> spanMsecs,
                      const std::set<QString> &hidden) {
    // Needed when the store has no series: its keys then equal those of the empty lines_, Rebuild
    // does not run, and the old charts would stay.
    if (lines_.empty()) RemoveCharts();  // a store's points, if any
    const auto &all = store.AllSeries();
    if (!std::ranges::equal(all | std::views::keys, lines_ | std::views::keys)) Rebuild(store);
    const std::int64_t newest = store.NewestMsecs().value_or(0);
    const std::int64_t from = spanMsecs ? newest - *spanMsecs : std::numeric_limits<std::int64_t>::min();

    std::map<Quantity, Range> values;
    std::int64_t oldest = newest;
    for (auto &[key, line] : lines_) {
        const bool shown = !hidden.contains(key.port);
        for (QLineSeries *segment : line.segments) segment->setVisible(shown);
        // A hidden line keeps its old points, but they count neither for the value axis nor for
        // the oldest time.
        if (!shown) continue;
        const auto segments = SegmentsFrom(all.at(key).Points(), from);
        while (line.segments.size() < segments.size()) AddSegment(key, line);
        // Series are not removed here: with three series and two segments, the third is emptied
        // and waits to be used again.
        for (std::size_t i = 0; i < line.segments.size(); ++i)
            line.segments[i]->replace(i < segments.size() ? segments[i] : QList<QPointF>());
        for (const auto &segment : segments) {
            oldest = std::min(oldest, static_cast<std::int64_t>(segment.front().x()));
            for (const QPointF &point : segment) values[line.quantity].Include(point.y());
        }
    }
    const std::int64_t start = spanMsecs ? from : oldest;
    // At least one second wide, so that a single point still gives the time axis a length. A
    // quantity whose lines are all hidden gets an empty Range from values[] and keeps its value
    // axis.
    for (auto &[quantity, chart] : charts_)
        SetRanges(*chart.chart, chart.time, chart.values, start, std::max(newest, start + 1000), values[quantity]);
}

void ChartPanel::RemoveCharts() {
    // The view takes its chart, axes and series along, so the pointers in charts_ and lines_ are
    // dead after this and both must be cleared.
    for (auto &[quantity, chart] : charts_) delete chart.view;
    charts_.clear();
    lines_.clear();
    emptyHint_->setVisible(true);
}

void ChartPanel::Rebuild(const SeriesStore &store) {
    RemoveCharts();
    for (const auto &key : store.AllSeries() | std::views::keys) {
        Line &line = lines_[key];
        line.quantity = QuantityOfChannel(key.channelType);
        AddSegment(key, line);
    }
    emptyHint_->setVisible(charts_.empty());
    // Charts in a fixed order, whatever order they were added in.
    for (auto &[quantity, chart] : charts_) {
        // charts_ runs in order of Quantity; taking each view out and adding it again moves it to
        // the end, so the layout ends up in that order.
        layout_->removeWidget(chart.view);
        layout_->addWidget(chart.view, 1);
    }
}

// Only for a quantity that has no chart, as ChartFor checks: emplace would keep the old entry and
// leave the new view over. The reference outlives later additions, since std::map does not move
// its elements.
ChartPanel::Chart &ChartPanel::AddChart(Quantity quantity) {
    auto *chart = new QChart;
    chart->setTitle(QuantityTitle(quantity));
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto *time = new QCategoryAxis;
    time->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    auto *values = new QValueAxis;
    values->setTickType(QValueAxis::TicksDynamic);
    values->setTickAnchor(0);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);
    auto *view = new ChartView(
        chart, this, [this] { return ShowsStore(); }, [this](double factor, double at) { emit ZoomAsked(factor, at); },
        [this](double share) { emit PanAsked(share); });
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(kChartMinimumHeight);
    layout_->addWidget(view, 1);
    // As many ticks as fit: fewer in a narrower chart.
    connect(chart, &QChart::plotAreaChanged, this, [chart, time, values] { PlaceTicks(*chart, time, values); });
    return charts_.emplace(quantity, Chart{view, chart, time, values}).first->second;
}

ChartPanel::Chart &ChartPanel::ChartFor(Quantity quantity) {
    const auto found = charts_.find(quantity);
    return found != charts_.end() ? found->second : AddChart(quantity);
}

QLineSeries *ChartPanel::AddSegment(const SeriesKey &key, Line &line) {
    Chart &chart = ChartFor(line.quantity);
    auto *segment = new QLineSeries;
    // Adding comes first: attachAxis works only on a series that is in the chart, and the legend
    // has no marker for it before.
    chart.chart->addSeries(segment);
    segment->attachAxis(chart.time);
    segment->attachAxis(chart.values);
    if (line.segments.empty()) {
        segment->setName(key.port + QLatin1Char(' ') + ChannelName(key.channelType));
    } else {
        // The chart's theme gives each series added its own colour; taking the first one's pen
        // keeps a line broken by gaps in one colour.
        segment->setPen(line.segments.front()->pen());
        for (QLegendMarker *marker : chart.chart->legend()->markers(segment)) marker->setVisible(false);
    }
    line.segments.push_back(segment);
    return segment;
}

void ChartPanel::ShowHistory(const store::ChartPoints &points, std::int64_t fromMsecs, std::int64_t toMsecs,
                             const std::set<QString> &hidden) {
    if (!lines_.empty()) RemoveCharts();
    // Deletes the series but leaves views and axes, so that a drag under way, whose last place the
    // view holds, survives a redraw between two moves.
    for (auto &[quantity, chart] : charts_) chart.chart->removeAllSeries();
    std::map<Quantity, Range> values;
    std::size_t index = 0;
    for (const store::ChartLogger *logger : InPortOrder(points)) {
        // Counted before hidden loggers are skipped, so that hiding one does not recolour the
        // others.
        const QColor color = LoggerColor(index++);
        const QString port = QString::fromStdString(logger->port);
        if (hidden.contains(port)) continue;
        for (const store::ChartChannel &channel : logger->channels) {
            AddHistoryChannel(port + QLatin1Char(' ') + ChannelName(channel.type), channel, color);
            for (const store::ChartPoint &point : channel.points) {
                // No minimum means no values at this point; where there is one, the maximum is
                // taken to be there too.
                if (!point.min) continue;
                values[QuantityOfChannel(channel.type)].Include(*point.min);
                values[QuantityOfChannel(channel.type)].Include(*point.max);
            }
        }
    }
    emptyHint_->setVisible(charts_.empty());
    for (auto &[quantity, chart] : charts_)
        SetRanges(*chart.chart, chart.time, chart.values, fromMsecs, std::max(toMsecs, fromMsecs + 1),
                  values[quantity]);
}

// A band and a line per run of points between gaps; only the first line
// has a legend entry.
void ChartPanel::AddHistoryChannel(const QString &name, const store::ChartChannel &channel, const QColor &color) {
    Chart &chart = ChartFor(QuantityOfChannel(channel.type));
    QColor bandColor = color;
    bandColor.setAlpha(kBandAlpha);
    bool first = true;
    for (const auto &run : store::SplitAtGaps(channel)) {
        auto *low = new QLineSeries;
        auto *high = new QLineSeries;
        auto *mean = new QLineSeries;
        // Minimum, maximum and mean are read unchecked: the runs must hold only points that have
        // them.
        for (const store::ChartPoint &point : run) {
            low->append(ChartX(point.time), *point.min);
            high->append(ChartX(point.time), *point.max);
            mean->append(ChartX(point.time), *point.mean);
        }
        auto *band = new QAreaSeries(high, low);
        band->setPen(QPen(bandColor));
        band->setBrush(bandColor);
        mean->setPen(QPen(color, 1.5));
        for (QAbstractSeries *series : std::initializer_list<QAbstractSeries *>{band, mean}) {
            chart.chart->addSeries(series);
            series->attachAxis(chart.time);
            series->attachAxis(chart.values);
        }
        for (QLegendMarker *marker : chart.chart->legend()->markers(band)) marker->setVisible(false);
        if (first) mean->setName(name);
        else
            for (QLegendMarker *marker : chart.chart->legend()->markers(mean)) marker->setVisible(false);
        first = false;
    }
}

int ChartPanel::PlotColumns() const {
    // The first chart already laid out speaks for all, as a new one has no plot width yet. Until
    // there is one, the panel's width stands in, and the answer is at least 1.
    for (const auto &[quantity, chart] : charts_)
        if (chart.chart->plotArea().width() > 1) return static_cast<int>(chart.chart->plotArea().width());
    return std::max(width(), 1);
}

std::vector<Quantity> ChartPanel::Quantities() const {
    const auto keys = charts_ | std::views::keys;
    return {keys.begin(), keys.end()};
}

int ChartPanel::PreferredHeight() const {
    // Two charts ask for 2 * 220 * 3 / 2 = 660 pixels; none asks for as much as one, 330.
    return std::max<int>(1, static_cast<int>(charts_.size())) * kChartMinimumHeight * 3 / 2;
}

// Charts lay out what changed (ticks, legend) when the event loop comes
// round, which a picture taken without one never waits for.
void ChartPanel::LayOutPending() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }

void ChartPanel::ExportPng(const QString &path) {
    LayOutPending();
    if (!grab().save(path, "PNG")) throw std::runtime_error(tr("%1: the picture could not be written").arg(path).toStdString());
}

void ChartPanel::ExportSvg(const QString &path) {
    const auto failed = [&path] {
        return std::runtime_error(tr("%1: the drawing could not be written").arg(path).toStdString());
    };
    LayOutPending();
    QSvgGenerator generator;
    generator.setFileName(path);
    generator.setSize(size());
    generator.setViewBox(rect());
    generator.setTitle(tr("Logger readings"));
    QPainter painter;
    if (!painter.begin(&generator)) throw failed();
    render(&painter);
    // Ended by hand, since the destructor would end the painter without telling whether that
    // worked.
    if (!painter.end()) throw failed();
}

}  // namespace korvex::monitor
