// The installer's PATH edit: the folder added once, removed exactly, and
// everything else in the value kept character for character.
#include "packaging/windows/path_entry/path_list.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

using korvex::PathHoldsEntry;
using korvex::PathWithEntryAdded;
using korvex::PathWithEntryRemoved;

constexpr wchar_t kFolder[] = L"C:\\Users\\a\\AppData\\Local\\Programs\\korvex";

struct RoundTrip {
    const char *what;
    std::wstring before;
    std::wstring added;  // kFolder stands for itself
};

// Named in test output by what it is, not by its bytes.
void PrintTo(const RoundTrip &c, std::ostream *out) { *out << c.what; }

class PathRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(PathRoundTrip, AddingPutsTheFolderLastAndRemovingGivesTheValueBack) {
    const RoundTrip &c = GetParam();
    const auto added = PathWithEntryAdded(c.before, kFolder);
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, c.added);
    EXPECT_EQ(PathWithEntryRemoved(*added, kFolder), c.before);
}

const std::wstring kFolderText = kFolder;
const std::wstring kLong = [] {
    std::wstring path;
    for (int i = 0; path.size() < 8000; ++i) path += L"C:\\Tools\\entry-" + std::to_wstring(i) + L";";
    path.pop_back();
    return path;
}();

INSTANTIATE_TEST_SUITE_P(
    Values, PathRoundTrip,
    testing::Values(RoundTrip{"empty", L"", kFolderText}, RoundTrip{"one entry", L"C:\\a", L"C:\\a;" + kFolderText},
                    RoundTrip{"trailing separator", L"C:\\a;C:\\b;", L"C:\\a;C:\\b;" + kFolderText + L";"},
                    RoundTrip{"only a separator", L";", L";" + kFolderText + L";"},
                    RoundTrip{"empty entries and variables", L"%SystemRoot%\\system32;;%USERPROFILE%\\bin",
                              L"%SystemRoot%\\system32;;%USERPROFILE%\\bin;" + kFolderText},
                    RoundTrip{"a folder with the name inside a longer one", kFolderText + L"-old",
                              kFolderText + L"-old;" + kFolderText},
                    RoundTrip{"8000 characters", kLong, kLong + L";" + kFolderText}),
    [](const testing::TestParamInfo<RoundTrip> &info) {
        std::string name;
        for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(PathEntry, AFolderAlreadyThereIsNotAddedAgainWhateverItsLettersCase) {
    for (const std::wstring &path : {kFolderText, L"C:\\a;" + kFolderText + L";C:\\b",
                                     std::wstring(L"c:\\users\\A\\appdata\\local\\programs\\KORVEX;C:\\b")}) {
        EXPECT_TRUE(PathHoldsEntry(path, kFolder));
        EXPECT_FALSE(PathWithEntryAdded(path, kFolder));
    }
    EXPECT_FALSE(PathHoldsEntry(kFolderText + L"\\bin;" + kFolderText + L"-old", kFolder));
}

TEST(PathEntry, RemovingTakesOnlyTheExactEntryAndLeavesWhatCameLater) {
    // Entries added after the install stay, with their separators.
    EXPECT_EQ(PathWithEntryRemoved(L"C:\\a;" + kFolderText + L";C:\\later;", kFolder), L"C:\\a;C:\\later;");
    EXPECT_EQ(PathWithEntryRemoved(kFolderText + L";C:\\later", kFolder), L"C:\\later");
    // A twin put there by someone else: only the last one, the one appended, goes.
    EXPECT_EQ(PathWithEntryRemoved(kFolderText + L";C:\\a;" + kFolderText, kFolder), kFolderText + L";C:\\a");
    // Nothing that only resembles it.
    for (const std::wstring &path : {std::wstring(L"C:\\a"), kFolderText + L"\\bin;" + kFolderText + L"-old",
                                    std::wstring(L"c:\\users\\a\\appdata\\local\\programs\\korvex"), std::wstring()}) {
        EXPECT_FALSE(PathWithEntryRemoved(path, kFolder));
    }
}

}  // namespace
