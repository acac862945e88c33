/*
 * Routes each reading to a series per port and channel and thins out old points. A new point
 * enters the full-resolution queue; the one it pushes out goes into a running bucket, and a full
 * bucket becomes one averaged point. Breaks travel along as segment flags, so gaps survive the
 * averaging.
 */
#include "monitor/series_store.h"

#include <algorithm>

#include "monitor/channel_display.h"

namespace korvex::monitor {

SeriesPoint Series::Bucket::Average() const {
    const auto n = static_cast<double>(count);
    return {static_cast<std::int64_t>(msecsSum / n), valueSum / n, startsSegment};
}

void Series::Append(std::int64_t msecs, double value) {
    recent_.push_back({msecs, value, breakPending_});
    breakPending_ = false;
    if (recent_.size() <= kFullResolutionPoints) return;
    Retire(recent_.front());
    recent_.pop_front();
}

void Series::Retire(const SeriesPoint &point) {
    // A bucket never spans a gap, so that a missed stretch stays visible.
    if (point.startsSegment && bucket_.count > 0) CloseBucket();
    if (bucket_.count == 0) bucket_.startsSegment = point.startsSegment;
    // Summed as double, which holds 60 epoch times in milliseconds, about 1e14, exactly.
    bucket_.msecsSum += static_cast<double>(point.msecs);
    bucket_.valueSum += point.value;
    if (++bucket_.count == kPointsPerBucket) CloseBucket();
}

void Series::CloseBucket() {
    averaged_.push_back(bucket_.Average());
    bucket_ = {};
    if (averaged_.size() <= kMaxAveragedPoints) return;
    std::vector<SeriesPoint> merged;
    merged.reserve(averaged_.size() / 2 + 1);
    // Halves the list: 2001 points become 1000 pairs plus the odd newest one, 1001 in all. Older
    // points pass through more merges and so grow coarser.
    for (std::size_t i = 0; i + 1 < averaged_.size(); i += 2) {
        const SeriesPoint &first = averaged_[i], &second = averaged_[i + 1];
        merged.push_back({(first.msecs + second.msecs) / 2, (first.value + second.value) / 2,
                          first.startsSegment || second.startsSegment});
    }
    if (averaged_.size() % 2 != 0) merged.push_back(averaged_.back());
    averaged_ = std::move(merged);
}

std::vector<SeriesPoint> Series::Points() const {
    std::vector<SeriesPoint> points;
    points.reserve(PointCount());
    points.insert(points.end(), averaged_.begin(), averaged_.end());
    // The unfinished bucket is shown as its average so far, or the stretch between old and recent
    // points would be missing.
    if (bucket_.count > 0) points.push_back(bucket_.Average());
    points.insert(points.end(), recent_.begin(), recent_.end());
    return points;
}

std::size_t Series::PointCount() const { return averaged_.size() + (bucket_.count > 0 ? 1 : 0) + recent_.size(); }

void SeriesStore::Add(const reader::Reading &reading) {
    const std::int64_t msecs = reader::EpochMilliseconds(reading.time);
    const QString port = QString::fromStdString(reading.port);
    for (const reader::ChannelReading &channel : reading.channels) {
        Series &series = series_[{port, channel.type}];
        if (!reading.Succeeded() || !channel.raw) {
            // The break stays pending until the next good value, however many reads fail in
            // between.
            series.Break();
            continue;
        }
        series.Append(msecs, ChannelValue(channel));
        // A reading that arrives out of order cannot move the newest time back.
        newest_ = std::max(newest_.value_or(msecs), msecs);
    }
}

void SeriesStore::RemovePort(const QString &port) {
    std::erase_if(series_, [&](const auto &entry) { return entry.first.port == port; });
}

void SeriesStore::Clear() {
    series_.clear();
    newest_.reset();
}

const Series *SeriesStore::Find(const SeriesKey &key) const {
    const auto found = series_.find(key);
    return found == series_.end() ? nullptr : &found->second;
}

}  // namespace korvex::monitor
