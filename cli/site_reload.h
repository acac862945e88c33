// A running watch's site file, read again on SIGHUP and when it changes, so
// that loggers can be added, renamed and calibrated without a stop.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "site/site_file.h"

namespace korvex::cli {

class SiteReload {
public:
    using Clock = std::chrono::steady_clock;
    using Listener = std::function<void(const site::Site &)>;
    using Report = std::function<void(const std::string &)>;

    // Watches the file at `path`, whose content `inForce` gave the site in
    // force (a change since it was read is then a change like any other);
    // lines for the user (mistakes, reloads) go to `report`.
    SiteReload(std::string path, std::string inForce, Report report);

    // Each good site read again goes to every listener, in the order they
    // were added.
    void OnReload(Listener listener);

    // Call often (the read loop does, while it waits): takes a reload asked
    // for by SIGHUP at once, and looks at the file once a second. A change
    // is taken once the file stayed the same for a look, so that a file
    // being written is not read half-way; a file with mistakes is refused
    // with every mistake told once, and the site in force stays.
    void Poll();

private:
    void Take(const std::optional<std::string> &text);

    std::string path_;
    Report report_;
    std::vector<Listener> listeners_;
    std::optional<std::string> inForce_;  // the text of the site in force
    std::optional<std::string> seen_;     // the text at the last look; nothing: it could not be read
    bool refusing_ = false;               // refused_ holds the text last refused, told once
    std::optional<std::string> refused_;
    Clock::time_point nextLook_;
};

}  // namespace korvex::cli
