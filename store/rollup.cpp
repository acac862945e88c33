#include "store/rollup.h"

#include <algorithm>

namespace korvex::store {

void ChannelStats::Add(std::int16_t value) {
    min = std::min(min.value_or(value), value);
    max = std::max(max.value_or(value), value);
    sum = sum.value_or(0) + value;
}

void RollupRow::Add(const reader::Reading &reading) {
    if (!reading.Succeeded()) {
        ++failed;
        return;
    }
    ++reads;
    const std::size_t count = std::min<std::size_t>(reading.channels.size(), kMaxChannels);
    for (std::size_t i = 0; i < count; ++i)
        if (reading.channels[i].raw) channels[i].Add(*reading.channels[i].raw);
}

std::int64_t BucketStart(std::int64_t time, std::chrono::milliseconds width) {
    const std::int64_t step = width.count();
    const std::int64_t remainder = time % step;
    return time - (remainder < 0 ? remainder + step : remainder);
}

}  // namespace korvex::store
