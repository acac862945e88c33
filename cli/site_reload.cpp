/*
 * Follows a site file by comparing its whole text, not its timestamp, and hands each site that
 * passes the checks to the listeners. Poll decides when a text is worth taking; Take checks it and
 * either refuses it or puts it in force. Everything, listeners included, runs inside the caller's
 * Poll.
 */
#include "cli/site_reload.h"

#include "cli/platform.h"

namespace korvex::cli {
namespace {

using namespace std::chrono_literals;

constexpr SiteReload::Clock::duration kLookInterval = 1s;

}  // namespace

// seen_ copies the member inForce_, not the moved-from parameter, which works because inForce_ is
// declared before seen_.
SiteReload::SiteReload(std::string path, std::string inForce, Report report)
    : path_(std::move(path)), report_(std::move(report)), inForce_(std::move(inForce)), seen_(inForce_),
      nextLook_(Clock::now() + kLookInterval) {}

void SiteReload::OnReload(Listener listener) { listeners_.push_back(std::move(listener)); }

void SiteReload::Poll() {
    // A request skips both the one-second wait and the settling look, and reads the file even if
    // its text is unchanged.
    if (TakeReloadRequest()) {
        refusing_ = false;  // asked for: its mistakes are told again
        seen_ = site::SiteFileText(path_);
        Take(seen_);
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now < nextLook_) return;
    nextLook_ = now + kLookInterval;
    std::optional<std::string> text = site::SiteFileText(path_);
    const bool settled = text == seen_;
    seen_ = std::move(text);
    // For example, a text first seen at second 5 differs from seen_ and only replaces it; if
    // second 6 finds the same text, it is taken. The flag is needed beside refused_ because an
    // empty refused_ can also mean a refused file that could not be read.
    if (settled && seen_ != inForce_ && !(refusing_ && seen_ == refused_)) Take(seen_);
}

void SiteReload::Take(const std::optional<std::string> &text) {
    // Without a text the file is checked by its path, so that the check itself can say why it
    // cannot be read.
    site::SiteCheck check = text ? site::CheckSiteText(*text, path_) : site::CheckSiteFile(path_);
    if (!check.mistakes.empty()) {
        for (const site::SiteMistake &mistake : check.mistakes) report_(site::MistakeLine(mistake));
        report_("korvex: " + path_ + " has mistakes: the loggers are read as before");
        refusing_ = true;
        refused_ = text;
        return;
    }
    // Set before the listeners run, so the next look compares against the site they were given.
    inForce_ = text;
    refusing_ = false;
    const std::size_t count = check.site.loggers.size();
    report_("korvex: " + path_ + " read again: " + std::to_string(count) + (count == 1 ? " logger" : " loggers"));
    for (const Listener &listener : listeners_) listener(check.site);
}

}  // namespace korvex::cli
