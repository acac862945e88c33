// The points behind the charts: one series per logger and channel, with the
// newest points at full resolution and older ones averaged, so that memory
// stays bounded however long a run lasts.
#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "reader/reading.h"

namespace korvex::monitor {

struct SeriesPoint {
    std::int64_t msecs;  // since the epoch
    double value;
    bool startsSegment;  // the logger missed reads before this point: no line leads to it
};

class Series {
public:
    // Points older than this many newest ones are averaged in buckets.
    static constexpr std::size_t kFullResolutionPoints = 3600;
    static constexpr std::size_t kPointsPerBucket = 60;
    // Beyond this many averaged points, neighbours are merged pairwise.
    static constexpr std::size_t kMaxAveragedPoints = 2000;

    void Append(std::int64_t msecs, double value);
    // The next point starts a new segment.
    void Break() { breakPending_ = true; }

    // Oldest first: averaged points, then full-resolution ones.
    std::vector<SeriesPoint> Points() const;
    std::size_t PointCount() const;

private:
    struct Bucket {
        double msecsSum = 0, valueSum = 0;
        std::size_t count = 0;
        bool startsSegment = false;
        SeriesPoint Average() const;
    };
    void Retire(const SeriesPoint &point);
    void CloseBucket();

    std::vector<SeriesPoint> averaged_;
    Bucket bucket_;
    std::deque<SeriesPoint> recent_;
    bool breakPending_ = false;
};

struct SeriesKey {
    QString port;
    std::int32_t channelType;
    auto operator<=>(const SeriesKey &other) const {
        if (const auto order = QString::compare(port, other.port) <=> 0; order != 0) return order;
        return channelType <=> other.channelType;
    }
    bool operator==(const SeriesKey &other) const = default;
};

class SeriesStore {
public:
    // A good read adds a point to each of its channels; a failed one breaks them.
    void Add(const reader::Reading &reading);
    void RemovePort(const QString &port);
    void Clear();

    const std::map<SeriesKey, Series> &AllSeries() const { return series_; }
    const Series *Find(const SeriesKey &key) const;
    // The time of the newest point of any series, if there is one.
    std::optional<std::int64_t> NewestMsecs() const { return newest_; }

private:
    std::map<SeriesKey, Series> series_;
    std::optional<std::int64_t> newest_;
};

}  // namespace korvex::monitor
