/*
 * Turns batches of broker messages into store commits in two steps. Prepare decodes and sorts a
 * batch at once and hands back a closure; running that closure writes the readings through the
 * sink and then updates the counts. Decoding works with told_ and report_, the write with sink_
 * and counts_, which is what lets a batch be written while the next one is decoded.
 */
#include "collect/collector.h"

#include <numeric>

#include "reader/record_format.h"

namespace korvex::collect {

std::size_t CollectCounts::Rejected() const { return std::accumulate(rejected.begin(), rejected.end(), std::size_t{0}); }

Collector::Collector(ReadingSink &sink, std::string prefix, std::function<void(const std::string &)> report)
    : sink_(sink), prefix_(std::move(prefix)), report_(std::move(report)) {}

std::function<void()> Collector::Prepare(const std::vector<mqtt::Message> &batch) {
    // One clock value for the whole batch, so all its messages meet the same limit on future
    // times.
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(reader::ReadingClock::now());
    std::array<std::size_t, kFaultCount> rejected{};
    std::vector<store::SiteReading> readings;
    readings.reserve(batch.size());
    for (const mqtt::Message &message : batch) {
        Decoded decoded = DecodeReadingMessage(message, prefix_, now);
        if (auto *reading = std::get_if<store::SiteReading>(&decoded)) {
            readings.push_back(std::move(*reading));
        } else if (const auto *fault = std::get_if<Rejected>(&decoded)) {
            // Tallied locally, because counts_ belongs to the write step.
            ++rejected[static_cast<std::size_t>(fault->fault)];
            Reject(message, *fault);
        }
    }
    // The closure owns its readings, so the batch may be gone by the time it runs; the collector
    // itself must still exist.
    return [this, rejected, readings = std::move(readings)] {
        // A batch with no readings skips the sink but still adds its rejections below.
        const std::size_t added = readings.empty() ? 0 : sink_.Write(readings);
        counts_.added += added;
        // With 10 readings of which the sink reports 7 as new, 3 count as repeated.
        counts_.repeated += readings.size() - added;
        for (std::size_t kind = 0; kind < kFaultCount; ++kind) counts_.rejected[kind] += rejected[kind];
    };
}

// Told once per kind, so that a flood of one mistake does not flood the log.
void Collector::Reject(const mqtt::Message &message, const Rejected &rejected) {
    const auto kind = static_cast<std::size_t>(rejected.fault);
    // Set while decoding, so a kind stays told even when its batch's write fails.
    if (told_[kind]) return;
    told_[kind] = true;
    report_("a message on " + reader::ValidUtf8(message.topic) + " is " + std::string(FaultName(rejected.fault)) +
            " (" + reader::ValidUtf8(rejected.reason) + "); not stored, nor are later ones of this kind, which are "
            "only counted");
}

std::string RejectedText(const CollectCounts &counts) {
    std::string kinds;
    for (std::size_t kind = 0; kind < kFaultCount; ++kind) {
        if (counts.rejected[kind] == 0) continue;
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(counts.rejected[kind]) + ' ' +
                 std::string(FaultName(static_cast<Fault>(kind)));
    }
    if (kinds.empty()) return {};
    return std::to_string(counts.Rejected()) + " bad messages: " + kinds;
}

}  // namespace korvex::collect
