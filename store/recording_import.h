// Recordings (csv and json lines, of korvex and the monitor) streamed into a
// store in one pass: memory stays that of one chunk whatever the file size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "store/store.h"

namespace korvex::store {

// Imports the recording at `path` in one transaction: a broken line throws a
// reader::RecordingError naming file and line, and nothing of the file is
// stored. `seen`, when given, is handed every reading as it goes by. Returns
// how many readings were new.
std::size_t ImportRecording(Store &store, const std::filesystem::path &path,
                            const std::function<void(const Reading &)> &seen = {});

}  // namespace korvex::store
