// The stacked charts: one per physical quantity present, one line per
// logger and channel, time in local time along the bottom. Either live
// series in memory, or a store's points of a span with a min/max band; over
// those the wheel and dragging ask for a zoom or a pan, which whoever chooses
// the span shown carries out.
#pragma once

#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "monitor/quantity.h"
#include "monitor/series_store.h"
#include "store/chart_points.h"

class QChart;
class QColor;
class QChartView;
class QCategoryAxis;
class QLabel;
class QLineSeries;
class QValueAxis;
class QVBoxLayout;

namespace korvex::monitor {

class ChartPanel : public QWidget {
    Q_OBJECT
public:
    explicit ChartPanel(QWidget *parent = nullptr);

    // Draws the store's series; with a span, only the points that lie within
    // it of the newest one, so that the view follows the newest reading;
    // loggers in `hidden` left out.
    void Show(const SeriesStore &store, std::optional<std::int64_t> spanMsecs, const std::set<QString> &hidden);
    // Draws a store's points of [from, to): per logger and channel a band
    // from the minimum to the maximum and a line through the means, both
    // broken at gaps; loggers in port order, those in `hidden` left out.
    void ShowHistory(const store::ChartPoints &points, std::int64_t fromMsecs, std::int64_t toMsecs,
                     const std::set<QString> &hidden);
    // The width of the plot area in pixels: the columns to ask points for.
    int PlotColumns() const;

    // Throw std::runtime_error with what went wrong.
    void ExportPng(const QString &path);
    void ExportSvg(const QString &path);

    std::vector<Quantity> Quantities() const;
    // The height that gives each chart room enough.
    int PreferredHeight() const;

signals:
    // Over a store's points, the wheel asks for the span shown `factor` times
    // as long, about the point `at` (0 left .. 1 right of the plot).
    void ZoomAsked(double factor, double at);
    // Dragging asks for the span shown moved by this share of it; positive is later.
    void PanAsked(double share);

private:
    struct Chart {
        QChartView *view;
        QChart *chart;
        QCategoryAxis *time;  // on msecs since the epoch, labelled by the local clock
        QValueAxis *values;
    };
    struct Line {
        Quantity quantity;
        std::vector<QLineSeries *> segments;  // the first carries the legend entry
    };
    void Rebuild(const SeriesStore &store);
    void RemoveCharts();
    Chart &ChartFor(Quantity quantity);
    void AddHistoryChannel(const QString &name, const store::ChartChannel &channel, const QColor &color);
    // Whether the charts hold a store's points rather than live lines.
    bool ShowsStore() const { return lines_.empty() && !charts_.empty(); }
    Chart &AddChart(Quantity quantity);
    void LayOutPending();
    QLineSeries *AddSegment(const SeriesKey &key, Line &line);

    QVBoxLayout *layout_;
    QLabel *emptyHint_;
    std::map<Quantity, Chart> charts_;
    std::map<SeriesKey, Line> lines_;  // the live series drawn; none while a store's points are
};

}  // namespace korvex::monitor
