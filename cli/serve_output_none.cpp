// korvex built without the web face (no cpp-httplib where it was built):
// serve says so instead of serving.
#include "cli/serve_output.h"

#include <stdexcept>

namespace korvex::cli {

void AddServeOptions(CLI::App &, ServeOptions &) {}

std::unique_ptr<ReadingServer> StartServing(const ServeOptions &, const std::string &,
                                            const std::optional<std::string> &,
                                            const std::function<void(const std::string &)> &) {
    throw std::runtime_error("this korvex was built without serve (cpp-httplib was not found)");
}

}  // namespace korvex::cli
