// The stacked charts: one per physical quantity present, one line per
// logger and channel, time in local time along the bottom. Either live
// series in memory, or a store's points of a span with a min/max band, which
// the user zooms with the wheel and pans by dragging.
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
class QDateTimeAxis;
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
    // The user zoomed (wheel, about the cursor) or panned (drag) the store's
    // charts to this span.
    void SpanChosen(std::int64_t fromMsecs, std::int64_t toMsecs);

private:
    struct Chart {
        QChartView *view;
        QChart *chart;
        QDateTimeAxis *time;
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
    // Zooms by `factor` about the point `at` (0 left .. 1 right of the plot).
    void Zoom(double factor, double at);
    // Pans by a share of the span; positive is later.
    void Pan(double share);
    Chart &AddChart(Quantity quantity);
    QLineSeries *AddSegment(const SeriesKey &key, Line &line);

    QVBoxLayout *layout_;
    QLabel *emptyHint_;
    std::map<Quantity, Chart> charts_;
    std::map<SeriesKey, Line> lines_;
    bool history_ = false;              // showing a store's points, not live series
    std::int64_t historyFrom_ = 0, historyTo_ = 1;
};

}  // namespace korvex::monitor
