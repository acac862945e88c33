// import: csv and json-lines recordings into a store.
#include "cli/command_line.h"
#include "cli/report.h"
#include "cli/store_commands.h"
#include "protocol/utf8_path.h"
#include "store/recording_import.h"

namespace korvex::cli {

int RunImport(const std::string &store, const std::vector<std::string> &recordings) {
    // The import of the whole list runs before the first turn of this loop, so counts appear only
    // once every recording is in.
    for (const ImportedFile &file : ImportRecordings(store, recordings))
        ReportLine("korvex: " + file.recording + ": " + std::to_string(file.readings) + " new readings");
    return kExitOk;
}

std::vector<ImportedFile> ImportRecordings(const std::string &storeFile, const std::vector<std::string> &recordings) {
    store::Store store(Utf8Path(storeFile), store::Store::Mode::Write);
    std::vector<ImportedFile> imported;
    // Recordings go in one after another in the order given; an exception from one ends the loop
    // and the later ones are not tried.
    for (const std::string &recording : recordings) {
        const std::size_t added = store::ImportRecording(store, Utf8Path(recording));
        imported.push_back({recording, added});
    }
    return imported;
}

}  // namespace korvex::cli
