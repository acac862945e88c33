/*
 * Feeds a recording to the store chunk by chunk: the callback given to AppendAll fills a chunk
 * from the reader and returns false once nothing is left.
 */
#include "store/recording_import.h"

#include <fstream>
#include <stdexcept>

#include "protocol/utf8_path.h"
#include "reader/recording.h"

namespace korvex::store {
namespace {

// Readings of a recording handed to the store at a time.
constexpr std::size_t kImportChunk = 1000;

}  // namespace

std::size_t ImportRecording(Store &store, const std::filesystem::path &path,
                            const std::function<void(const Reading &)> &seen) {
    const std::string name = Utf8Name(path);
    std::ifstream input(path, std::ios::binary);
    if (!input) throw std::runtime_error(name + ": cannot be opened");
    reader::RecordingReader recording(input, name);
    return store.AppendAll([&](std::vector<Reading> &chunk) {
        while (chunk.size() < kImportChunk) {
            auto reading = recording.Next();
            if (!reading) break;
            // Must come before the push, which moves the reading away.
            if (seen) seen(*reading);
            chunk.push_back(std::move(*reading));
        }
        // A failed read can look like the end of the file, so this check keeps a partly read
        // recording from passing as complete.
        if (input.bad()) throw std::runtime_error(name + ": cannot be read");
        return !chunk.empty();
    });
}

}  // namespace korvex::store
