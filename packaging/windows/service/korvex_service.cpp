// korvex_service.exe: runs the korvex.exe beside it unattended, with the
// arguments in FOLDER\service.args (one argument a line, UTF-8 or UTF-16
// with its mark; blank lines and lines starting with # skipped) and
// korvex's output, with this program's own lines, appended to
// FOLDER\korvex.log.
// usage: korvex_service --service FOLDER   as the Windows service "korvex"
//                                          (registered by the installer)
//        korvex_service FOLDER             as a plain process, e.g. at logon;
//                                          ends when korvex.exe does
// The service stops korvex.exe with Ctrl-Break, as korvex takes Ctrl-C, and
// terminates it when it has not ended within the grace period.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/win32_text.h"

namespace {

using korvex::QuotedArgument;
using korvex::Utf8;
using korvex::Wide;

constexpr wchar_t kServiceName[] = L"korvex";
constexpr wchar_t kArgumentsFile[] = L"service.args";
constexpr wchar_t kLogFile[] = L"korvex.log";
constexpr wchar_t kKorvexProgram[] = L"korvex.exe";
constexpr DWORD kStopGraceMs = 10000;
constexpr DWORD kStartHintMs = 5000;
constexpr int kUsageStatus = 2;
constexpr int kCannotStartStatus = 1;

// The arguments file's lines, or nothing when it cannot be read.
std::optional<std::vector<std::wstring>> ReadArguments(const std::wstring &path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // Notepad's UTF-8 mark
    if (text.starts_with("\xFF\xFE")) {  // UTF-16 with its mark, as the installer and Notepad's Unicode write
        std::wstring wide((text.size() - 2) / 2, L'\0');
        std::memcpy(wide.data(), text.data() + 2, wide.size() * sizeof(wchar_t));
        text = Utf8(wide);
    }
    std::vector<std::wstring> arguments;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.ends_with('\r')) line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line.starts_with('#')) continue;
        arguments.push_back(Wide(line));
    }
    return arguments;
}

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path.substr(0, path.find_last_of(L'\\'));
        }
        path.resize(path.size() * 2);
    }
}

// The log, opened for appending and inheritable, so that korvex.exe writes
// to it directly; readable and writable by others meanwhile.
HANDLE OpenLog(const std::wstring &folder) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW((folder + L'\\' + kLogFile).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A line of this program's own in the log, with the local time.
void Log(HANDLE log, const std::wstring &sentence) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    swprintf(stamp, 32, L"%04u-%02u-%02u %02u:%02u:%02u ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    const std::string line = Utf8(stamp + std::wstring(L"korvex_service: ") + sentence + L"\r\n");
    DWORD written = 0;
    WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::wstring ErrorText(DWORD error) { return L"error " + std::to_wstring(error); }

// korvex.exe with the folder's arguments, its standard output and error the
// log; nothing when it cannot be started (said in the log).
std::optional<PROCESS_INFORMATION> StartKorvex(const std::wstring &folder, HANDLE log, DWORD creationFlags) {
    const std::wstring argumentsPath = folder + L'\\' + kArgumentsFile;
    const auto arguments = ReadArguments(argumentsPath);
    if (!arguments) {
        Log(log, L"cannot read " + argumentsPath);
        return std::nullopt;
    }
    const std::wstring program = ProgramFolder() + L'\\' + kKorvexProgram;
    std::wstring commandLine = QuotedArgument(program);
    for (const std::wstring &argument : *arguments) (commandLine += L' ') += QuotedArgument(argument);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        creationFlags | CREATE_UNICODE_ENVIRONMENT, nullptr, folder.c_str(),
                                        &startup, &process);
    const DWORD error = GetLastError();
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) {
        Log(log, L"cannot start " + commandLine + L": " + ErrorText(error));
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    Log(log, L"started " + commandLine);
    return process;
}

DWORD ExitCode(HANDLE process) {
    DWORD code = kCannotStartStatus;
    GetExitCodeProcess(process, &code);
    return code;
}

// The service's state, shared with the control handler.
SERVICE_STATUS_HANDLE statusHandle;
SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, kStartHintMs};
HANDLE stopEvent;
std::wstring serviceFolder;

void Report(DWORD state, DWORD korvexExitCode = 0, DWORD waitHintMs = 0) {
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = korvexExitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = korvexExitCode;
    status.dwWaitHint = waitHintMs;
    ++status.dwCheckPoint;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void *, void *) {
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return NO_ERROR;
    Report(SERVICE_STOP_PENDING, 0, kStopGraceMs + kStartHintMs);
    SetEvent(stopEvent);
    return NO_ERROR;
}

// Ctrl-Break to korvex.exe's process group, then the grace period, then the end.
void StopKorvex(const PROCESS_INFORMATION &process, HANDLE log) {
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId))
        Log(log, L"cannot send Ctrl-Break to korvex.exe: " + ErrorText(GetLastError()));
    if (WaitForSingleObject(process.hProcess, kStopGraceMs) == WAIT_OBJECT_0) return;
    Log(log, L"korvex.exe did not end within " + std::to_wstring(kStopGraceMs / 1000) + L" s: terminated");
    TerminateProcess(process.hProcess, kCannotStartStatus);
    WaitForSingleObject(process.hProcess, INFINITE);
}

// The service: stopped with korvex.exe's exit status when korvex ends by
// itself, so that the service manager's recovery restarts it after a failure;
// stopped without an error when asked to stop.
void WINAPI ServiceMain(DWORD, wchar_t **) {
    statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, Control, nullptr);
    if (statusHandle == nullptr) return;
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Report(SERVICE_START_PENDING, 0, kStartHintMs);
    const HANDLE log = OpenLog(serviceFolder);
    if (log == INVALID_HANDLE_VALUE) {  // nowhere to say anything: the service's exit code tells
        Report(SERVICE_STOPPED, kCannotStartStatus);
        return;
    }
    // A console without a window of its own, shared with korvex.exe, for Ctrl-Break.
    if (AllocConsole())
        ShowWindow(GetConsoleWindow(), SW_HIDE);
    else
        Log(log, L"no console for Ctrl-Break: " + ErrorText(GetLastError()) + L"; a stop terminates korvex.exe");
    const auto process = StartKorvex(serviceFolder, log, CREATE_NEW_PROCESS_GROUP);
    if (!process) {
        Report(SERVICE_STOPPED, kCannotStartStatus);
        return;
    }
    Report(SERVICE_RUNNING);
    const HANDLE handles[] = {process->hProcess, stopEvent};
    const bool stopAsked = WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    if (stopAsked) StopKorvex(*process, log);
    const DWORD code = ExitCode(process->hProcess);
    Log(log, L"korvex.exe ended with exit status " + std::to_wstring(code) + (stopAsked ? L" (service stopped)" : L""));
    CloseHandle(process->hProcess);
    CloseHandle(log);
    Report(SERVICE_STOPPED, stopAsked ? 0 : code);
}

int RunService(const std::wstring &folder) {
    serviceFolder = folder;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t *>(kServiceName), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : kCannotStartStatus;
}

// korvex.exe without a window, waited for; its exit status is this program's.
int RunPlain(const std::wstring &folder) {
    const HANDLE log = OpenLog(folder);
    if (log == INVALID_HANDLE_VALUE) return kCannotStartStatus;
    const auto process = StartKorvex(folder, log, CREATE_NO_WINDOW);
    if (!process) return kCannotStartStatus;
    WaitForSingleObject(process->hProcess, INFINITE);
    const DWORD code = ExitCode(process->hProcess);
    Log(log, L"korvex.exe ended with exit status " + std::to_wstring(code));
    return static_cast<int>(code);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"--service") return RunService(argv[2]);
    if (argc == 2) return RunPlain(argv[1]);
    return kUsageStatus;
}
