#include "cli/child_process.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace korvex::cli {
namespace {

std::wstring Wide(const std::string &text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// One argument quoted so that the C runtime's parser gives it back as it was.
std::wstring Quoted(const std::wstring &argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted += L'"';
}

bool SameName(std::wstring_view a, std::wstring_view b) {
    return std::ranges::equal(a, b, [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// This process's environment without the names of `variables`, then them:
// a block of NAME=value strings, each ended by a null, the block by another.
std::wstring EnvironmentBlock(const EnvironmentVariables &variables) {
    std::wstring block;
    wchar_t *current = GetEnvironmentStringsW();
    for (const wchar_t *entry = current; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const std::wstring_view name = text.substr(0, text.find(L'=', 1));
        const bool replaced = std::ranges::any_of(variables, [&](const auto &v) { return SameName(Wide(v.first), name); });
        if (!replaced) (block += text) += L'\0';
    }
    if (current != nullptr) FreeEnvironmentStringsW(current);
    for (const auto &[name, value] : variables) ((block += Wide(name)) += L'=') += Wide(value) + L'\0';
    return block += L'\0';
}

std::string LastErrorText() {
    return "Windows error " + std::to_string(GetLastError());
}

}  // namespace

ChildOutcome RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                        const EnvironmentVariables &variables, std::chrono::milliseconds timeLimit) {
    std::wstring commandLine = Quoted(Wide(program));
    for (const std::string &argument : arguments) (commandLine += L' ') += Quoted(Wide(argument));
    std::wstring environment = EnvironmentBlock(variables);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Handles are inherited only for the standard streams set above.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), nullptr, &startup,
                        &process))
        return {ChildOutcome::Ending::NotStarted, 0, LastErrorText()};
    CloseHandle(process.hThread);
    ChildOutcome outcome;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeLimit.count())) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        outcome.ending = ChildOutcome::Ending::TimedOut;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        outcome.code = static_cast<int>(code);
    }
    CloseHandle(process.hProcess);
    return outcome;
}

}  // namespace korvex::cli
