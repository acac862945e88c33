/*
 * Turns a recorded run into a store that charts can query: a store file is used where it lies,
 * while other files are first imported into a database in a temporary directory. The result owns
 * that directory, which goes when the result does.
 */
#include "monitor/opened_recording.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

#include "store/recording_import.h"

namespace korvex::monitor {

bool IsStoreFile(const QString &path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QStringLiteral("db") || suffix == QStringLiteral("sqlite");
}

// Defined here, where QTemporaryDir is complete, because unique_ptr needs the full type to delete
// it.
OpenedRecording::OpenedRecording() = default;
OpenedRecording::OpenedRecording(OpenedRecording &&) noexcept = default;
OpenedRecording &OpenedRecording::operator=(OpenedRecording &&) noexcept = default;
OpenedRecording::~OpenedRecording() = default;

OpenedRecording OpenRecordingAsStore(const QString &path, const std::function<void(const reader::Reading &)> &seen) {
    OpenedRecording opened;
    opened.store = path.toStdString();
    if (!IsStoreFile(path)) {
        opened.importDir = std::make_unique<QTemporaryDir>();
        if (!opened.importDir->isValid())
            throw std::runtime_error("no temporary store: " + opened.importDir->errorString().toStdString());
        opened.store = opened.importDir->filePath(QStringLiteral("recording.db")).toStdString();
        // The writer's scope ends before the store is reopened for reading.
        store::Store into(opened.store, store::Store::Mode::Write);
        store::ImportRecording(into, path.toStdString(), seen);
    }
    opened.summary = store::Store(opened.store, store::Store::Mode::Read).Summarize();
    return opened;
}

store::Span StoredSpan(const store::StoreSummary &summary) {
    constexpr std::chrono::hours kRollupHour{1};
    store::Span span = summary.raw;
    const store::Span &hours = summary.hourRollups;
    if (!hours.first) return span;
    // With raw readings from 11:00, a rollup starting 10:00 moves the start back; with raw from
    // 10:20 that hour overlaps and 10:20 stays.
    if (!span.first || *hours.first + kRollupHour <= *span.first) span.first = hours.first;
    if (!span.last) span.last = *hours.last + kRollupHour;
    return span;
}

}  // namespace korvex::monitor
