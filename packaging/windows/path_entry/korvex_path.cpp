// korvex_path.exe: puts the installed folder on the user's or the system PATH
// and takes it off again, for the installer, whose own strings end at 1,024
// characters. The value is read and written whole, with its registry type
// (REG_EXPAND_SZ or REG_SZ) and everything else in it kept; a value that
// cannot be edited whole is left as it is.
// usage: korvex_path add|remove user|system FOLDER
// Prints one sentence for the installer's log. Exit status: 0 changed,
// 1 nothing to change, 2 left as it is because it cannot be edited, 3 usage.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packaging/windows/path_entry/path_list.h"

namespace {

enum ExitStatus { kChanged = 0, kNothingToChange = 1, kLeftAsItIs = 2, kUsage = 3 };

// The longest value an environment variable can take, without its NUL.
constexpr std::size_t kLongestEnvironmentValue = 32766;
constexpr wchar_t kPathName[] = L"Path";
constexpr UINT kSettingChangeTimeoutMs = 5000;

struct Environment {
    HKEY root;
    const wchar_t *key;
    const wchar_t *owner;  // for the sentences
};
const Environment kUserEnvironment{HKEY_CURRENT_USER, L"Environment", L"the user's PATH"};
const Environment kSystemEnvironment{
    HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", L"the system PATH"};

struct PathValue {
    DWORD type = REG_EXPAND_SZ;  // what Windows gives a new Path
    std::wstring text;
    bool terminated = true;  // whether the stored data ends with a NUL
};

// The value, or why it cannot be edited whole.
struct PathRead {
    std::optional<PathValue> value;
    std::wstring problem;
};

void Say(const std::wstring &sentence) {
    const std::wstring line = sentence + L"\n";
    const int size = WideCharToMultiByte(CP_ACP, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr,
                        nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::wstring ErrorText(LONG status) { return L"error " + std::to_wstring(status); }

// The value's raw data, asked again when it grew between the two questions.
LONG QueryRawPath(HKEY key, DWORD &type, std::vector<BYTE> &data) {
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, kPathName, nullptr, &type, nullptr, &size);
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        data.resize(size);
        status = RegQueryValueExW(key, kPathName, nullptr, &type, data.data(), &size);
        if (status == ERROR_SUCCESS) data.resize(size);
        if (status != ERROR_MORE_DATA) break;
    }
    return status;
}

PathRead ReadPath(HKEY key) {
    DWORD type = 0;
    std::vector<BYTE> data;
    const LONG status = QueryRawPath(key, type, data);
    if (status == ERROR_FILE_NOT_FOUND) return {PathValue{}, {}};
    if (status != ERROR_SUCCESS) return {std::nullopt, L"it could not be read (" + ErrorText(status) + L")"};
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || data.size() % sizeof(wchar_t) != 0)
        return {std::nullopt, L"it is not text (registry type " + std::to_wstring(type) + L")"};
    PathValue value{type, std::wstring(data.size() / sizeof(wchar_t), L'\0'), false};
    std::copy(data.begin(), data.end(), reinterpret_cast<BYTE *>(value.text.data()));
    value.terminated = !value.text.empty() && value.text.back() == L'\0';
    if (value.terminated) value.text.pop_back();
    if (value.text.find(L'\0') != std::wstring::npos) return {std::nullopt, L"it holds a NUL character"};
    return {value, {}};
}

// An empty PATH is no PATH: the value goes, as it was not there before the
// folder was added to nothing.
LONG WritePath(HKEY key, const PathValue &value) {
    if (value.text.empty()) return RegDeleteValueW(key, kPathName);
    std::wstring data = value.text;
    if (value.terminated) data += L'\0';
    return RegSetValueExW(key, kPathName, 0, value.type, reinterpret_cast<const BYTE *>(data.data()),
                          static_cast<DWORD>(data.size() * sizeof(wchar_t)));
}

// Running programs (Explorer first) take the new environment.
void AnnounceEnvironmentChange() {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                        SMTO_ABORTIFHUNG, kSettingChangeTimeoutMs, &result);
}

struct Action {
    bool add;
    const Environment *environment;
    std::wstring folder;
};

int LeftAsItIs(const Action &action, const std::wstring &problem) {
    Say(L"Left " + std::wstring(action.environment->owner) + L" as it is: " + problem + L". " +
        (action.add ? L"Add " + action.folder + L" to it yourself to run korvex.exe from any folder."
                    : L"Remove " + action.folder + L" from it yourself if it is there."));
    return kLeftAsItIs;
}

int EditPath(HKEY key, const Action &action) {
    const std::wstring owner = action.environment->owner;
    PathRead read = ReadPath(key);
    if (!read.value) return LeftAsItIs(action, read.problem);
    PathValue &value = *read.value;
    const auto edited = action.add ? korvex::PathWithEntryAdded(value.text, action.folder)
                                   : korvex::PathWithEntryRemoved(value.text, action.folder);
    if (!edited) {
        Say(action.folder + (action.add ? L" is on " + owner + L" already" : L" is not on " + owner) +
            L": left as it is.");
        return kNothingToChange;
    }
    if (edited->size() > kLongestEnvironmentValue)
        return LeftAsItIs(action, L"it would be longer than the " + std::to_wstring(kLongestEnvironmentValue) +
                                      L" characters Windows allows");
    value.text = *edited;
    if (const LONG status = WritePath(key, value); status != ERROR_SUCCESS)
        return LeftAsItIs(action, L"it could not be written (" + ErrorText(status) + L")");
    AnnounceEnvironmentChange();
    Say((action.add ? L"Added " + action.folder + L" to " : L"Removed " + action.folder + L" from ") + owner + L".");
    return kChanged;
}

std::optional<Action> ParseArguments(int argc, wchar_t **argv) {
    if (argc != 4 || argv[3][0] == L'\0') return std::nullopt;
    const std::wstring_view verb = argv[1], scope = argv[2];
    if ((verb != L"add" && verb != L"remove") || (scope != L"user" && scope != L"system")) return std::nullopt;
    return Action{verb == L"add", scope == L"user" ? &kUserEnvironment : &kSystemEnvironment, argv[3]};
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    const auto action = ParseArguments(argc, argv);
    if (!action) {
        Say(L"usage: korvex_path add|remove user|system FOLDER");
        return kUsage;
    }
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExW(action->environment->root, action->environment->key, 0,
                                      KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (status != ERROR_SUCCESS) return LeftAsItIs(*action, L"its key could not be opened (" + ErrorText(status) + L")");
    const int result = EditPath(key, *action);
    RegCloseKey(key);
    return result;
}
