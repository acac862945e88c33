// The stacked charts: one per physical quantity present, one line per
// logger and channel, time in local time along the bottom.
#pragma once

#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "monitor/quantity.h"
#include "monitor/series_store.h"

class QChart;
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
    // it of the newest one, so that the view follows the newest reading.
    void Show(const SeriesStore &store, std::optional<std::int64_t> spanMsecs);

    // Empty on success, else what went wrong.
    QString ExportPng(const QString &path);
    QString ExportSvg(const QString &path);

    std::vector<Quantity> Quantities() const;
    // The height that gives each chart room enough.
    int PreferredHeight() const;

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
    Chart &AddChart(Quantity quantity);
    QLineSeries *AddSegment(const SeriesKey &key, Line &line);

    QVBoxLayout *layout_;
    QLabel *emptyHint_;
    std::map<Quantity, Chart> charts_;
    std::map<SeriesKey, Line> lines_;
};

}  // namespace korvex::monitor
