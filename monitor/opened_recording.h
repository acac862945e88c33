// A recorded run opened for charts: a store as it is, a csv or json-lines
// recording streamed into a temporary store, so that memory stays bounded
// whatever the file's size.
#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

#include "store/store.h"

class QTemporaryDir;

namespace korvex::monitor {

// Whether the recording file named is a store (.db, .sqlite) rather than a csv.
bool IsStoreFile(const QString &path);

struct OpenedRecording {
    std::unique_ptr<QTemporaryDir> importDir;  // holds the temporary store, if one was made
    std::filesystem::path store;
    store::StoreSummary summary;

    OpenedRecording();
    OpenedRecording(OpenedRecording &&) noexcept;
    OpenedRecording &operator=(OpenedRecording &&) noexcept;
    ~OpenedRecording();
};

// Throws with a sentence for the user when the file cannot be opened or
// read. `seen`, when given, is handed each reading of an imported file.
OpenedRecording OpenRecordingAsStore(const QString &path,
                                     const std::function<void(const reader::Reading &)> &seen = {});

// The oldest and newest reading a store holds: raw, or where retention has
// dropped raw readings, the hourly rollups that outlast them.
store::Span StoredSpan(const store::StoreSummary &summary);

}  // namespace korvex::monitor
