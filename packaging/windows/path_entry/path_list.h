// A PATH value as the registry holds it: entries separated by ';'. The edits
// the installer makes touch one entry and keep everything else exactly as it
// was: the other entries in their order, empty ones, a trailing ';', %VAR%
// references (never expanded here). Removing what adding put in gives the
// value back unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvex {

// Whether `path` holds `entry` as one of its entries, letters compared
// without case as Windows compares folder names (ASCII only).
bool PathHoldsEntry(std::wstring_view path, std::wstring_view entry);

// `path` with `entry` appended, the separator placed so that a trailing ';'
// stays trailing; nothing when `path` holds the entry already.
std::optional<std::wstring> PathWithEntryAdded(std::wstring_view path, std::wstring_view entry);

// `path` without the last entry that is exactly `entry`, together with one
// separator next to it; nothing when no entry is exactly `entry`.
std::optional<std::wstring> PathWithEntryRemoved(std::wstring_view path, std::wstring_view entry);

}  // namespace korvex
