// korvex built without the web face or the store: serve shows no store.
#include <stdexcept>

#include "cli/commands.h"

namespace korvex::cli {

int RunStoreServe(const ReadOptions &) {
    throw std::runtime_error("this korvex was built without serving a store (cpp-httplib or SQLite was not found)");
}

}  // namespace korvex::cli
