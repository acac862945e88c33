/*
 * Edits a PATH string without normalising it. Adding looks for the entry first and then appends to
 * a copy of the text; removing splits the text at each semicolon, drops one element and joins the
 * rest, which restores empty entries and a trailing semicolon because splitting keeps them as
 * empty elements.
 */
#include "packaging/windows/path_entry/path_list.h"

#include <algorithm>
#include <vector>

namespace korvex {
namespace {

constexpr wchar_t kSeparator = L';';

// The views point into the caller's text, which must outlive them. "a;;b;" gives "a", "", "b", "",
// and an empty path gives one empty entry.
std::vector<std::wstring_view> SplitEntries(std::wstring_view path) {
    std::vector<std::wstring_view> entries;
    for (;;) {
        const auto end = path.find(kSeparator);
        entries.push_back(path.substr(0, end));
        if (end == std::wstring_view::npos) return entries;
        path.remove_prefix(end + 1);
    }
}

std::wstring JoinEntries(const std::vector<std::wstring_view> &entries) {
    std::wstring path;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) path += kSeparator;
        path += entries[i];
    }
    return path;
}

wchar_t FoldAsciiCase(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool SameFolderName(std::wstring_view a, std::wstring_view b) {
    return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) { return FoldAsciiCase(x) == FoldAsciiCase(y); });
}

}  // namespace

bool PathHoldsEntry(std::wstring_view path, std::wstring_view entry) {
    return std::ranges::any_of(SplitEntries(path), [&](std::wstring_view e) { return SameFolderName(e, entry); });
}

std::optional<std::wstring> PathWithEntryAdded(std::wstring_view path, std::wstring_view entry) {
    if (PathHoldsEntry(path, entry)) return std::nullopt;
    if (path.empty()) return std::wstring(entry);
    std::wstring added(path);
    // "a;" becomes "a;b;" and "a" becomes "a;b".
    if (added.back() == kSeparator) {
        added.append(entry);
        added += kSeparator;
    } else {
        added += kSeparator;
        added.append(entry);
    }
    return added;
}

std::optional<std::wstring> PathWithEntryRemoved(std::wstring_view path, std::wstring_view entry) {
    auto entries = SplitEntries(path);
    const auto last = std::ranges::find(entries.rbegin(), entries.rend(), entry);
    if (last == entries.rend()) return std::nullopt;
    // A reverse iterator's base() is one element past it, so stepping on first gives the match
    // itself.
    entries.erase(std::next(last).base());
    return JoinEntries(entries);
}

}  // namespace korvex
