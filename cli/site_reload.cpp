#include "cli/site_reload.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/platform.h"

namespace korvex::cli {
namespace {

using namespace std::chrono_literals;

constexpr SiteReload::Clock::duration kLookInterval = 1s;

// The file's bytes; nothing when it cannot be read (missing, a folder).
std::optional<std::string> FileText(const std::string &path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || in.bad()) return std::nullopt;
    return text;
}

}  // namespace

SiteReload::SiteReload(std::string path, Report report)
    : path_(std::move(path)), report_(std::move(report)), inForce_(FileText(path_)), seen_(inForce_),
      nextLook_(Clock::now() + kLookInterval) {}

void SiteReload::OnReload(Listener listener) { listeners_.push_back(std::move(listener)); }

void SiteReload::Poll() {
    if (TakeReloadRequest()) {
        refusing_ = false;  // asked for: its mistakes are told again
        seen_ = FileText(path_);
        Take(seen_);
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now < nextLook_) return;
    nextLook_ = now + kLookInterval;
    std::optional<std::string> text = FileText(path_);
    const bool settled = text == seen_;
    seen_ = std::move(text);
    if (settled && seen_ != inForce_ && !(refusing_ && seen_ == refused_)) Take(seen_);
}

void SiteReload::Take(const std::optional<std::string> &text) {
    site::SiteCheck check = text ? site::CheckSiteText(*text, path_) : site::CheckSiteFile(path_);
    if (!check.mistakes.empty()) {
        for (const site::SiteMistake &mistake : check.mistakes) report_(site::MistakeLine(mistake));
        report_("korvex: " + path_ + " has mistakes: the loggers are read as before");
        refusing_ = true;
        refused_ = text;
        return;
    }
    inForce_ = text;
    refusing_ = false;
    const std::size_t count = check.site.loggers.size();
    report_("korvex: " + path_ + " read again: " + std::to_string(count) + (count == 1 ? " logger" : " loggers"));
    for (const Listener &listener : listeners_) listener(check.site);
}

}  // namespace korvex::cli
