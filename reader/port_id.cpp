/*
 * Turns a port name into an id made of safe characters. PortId asks the file system for a by-id
 * link first and falls back to PortIdFromName, which works on the text alone. Both end in SafeId.
 * FindPortIdClash runs PortId over a whole list to find two names that end up the same.
 */
#include "reader/port_id.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "protocol/port_url.h"

namespace korvex::reader {
namespace {

constexpr std::string_view kDevPrefix = "/dev/";
constexpr std::string_view kByIdPrefix = "/dev/serial/by-id/";
constexpr std::string_view kSafePunctuation = "._-";

// The name of the link in `byIdDir` that leads to `device`, if any; the
// first in name order, so that the choice does not change between runs.
std::optional<std::string> StableNameOf(const std::filesystem::path &device, const std::filesystem::path &byIdDir) {
    // The error code keeps a missing or unreadable directory from throwing: the loop then ends and
    // the search goes on with the links found so far, perhaps none.
    std::error_code error;
    std::vector<std::filesystem::path> links;
    for (std::filesystem::directory_iterator entry(byIdDir, error), end; !error && entry != end; entry.increment(error))
        links.push_back(entry->path());
    std::sort(links.begin(), links.end());
    for (const std::filesystem::path &link : links)
        if (std::filesystem::equivalent(link, device, error)) return link.filename().string();
    return std::nullopt;
}

}  // namespace

std::string SafeId(std::string_view name) {
    std::string safe;
    for (const char c : name) {
        // The cast is needed because isalnum is undefined for negative values. The 0x80 bound
        // drops letters that a locale may add beyond ASCII.
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
        safe += kept || kSafePunctuation.find(c) != std::string_view::npos ? c : '_';
    }
    return safe.empty() ? "_" : safe;
}

std::string PortId(std::string_view portName, const std::filesystem::path &byIdDir) {
    const std::filesystem::path given(portName);
    std::error_code error;
    // Only the parent directory has to exist here, so a by-id name keeps its id while its own link
    // is gone.
    if (given.is_absolute() && std::filesystem::equivalent(given.parent_path(), byIdDir, error))
        return SafeId(given.filename().string());
    const std::filesystem::path device = given.is_absolute() ? given : std::filesystem::path(kDevPrefix) / given;
    if (const std::optional<std::string> stableName = StableNameOf(device, byIdDir)) return SafeId(*stableName);
    return PortIdFromName(portName);
}

std::string PortIdFromName(std::string_view portName) {
    // A network port is named by its server: rfc2217://lab-box:4001 is lab-box_4001.
    if (PortUrl url; ParsePortUrl(std::string(portName).c_str(), url))
        return SafeId(std::string(url.host) + '_' + std::to_string(url.port));
    // The longer prefix is tested first because it also starts with "/dev/": otherwise
    // /dev/serial/by-id/x would give serial_by-id_x instead of x.
    if (portName.starts_with(kByIdPrefix))
        portName.remove_prefix(kByIdPrefix.size());
    else if (portName.starts_with(kDevPrefix))
        portName.remove_prefix(kDevPrefix.size());
    else if (portName.starts_with('/'))
        portName.remove_prefix(1);
    return SafeId(portName);
}

std::optional<PortIdClash> FindPortIdClash(const std::vector<std::string> &ports,
                                           const std::filesystem::path &byIdDir) {
    std::map<std::string, std::string> portOfId;
    for (const std::string &port : ports) {
        std::string id = PortId(port, byIdDir);
        if (const auto [other, inserted] = portOfId.emplace(id, port); !inserted && other->second != port)
            return PortIdClash{other->second, port, std::move(id)};
    }
    return std::nullopt;
}

}  // namespace korvex::reader
