/*
 * Starts a program with CreateProcessW, waits for it up to a time limit and terminates it past
 * that, and runs queued jobs on one worker thread. The program's environment, its command line and
 * the list of handles it may inherit are all built before the start and have to stay in place
 * until it is done. One lock guards the queue and the stop flag; jobs run after it is released. On
 * destruction the worker empties the queue before its thread is waited for.
 */
#include "cli/child_process.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <deque>

#include "protocol/win32_text.h"

namespace korvex::cli {
namespace {

// Windows treats environment names without regard to case, so "Path" has to count as replaced by
// "PATH".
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
        // The search skips the first character because Windows keeps entries whose name itself
        // starts with an equals sign: "=C:=C:\work" has the name "=C:", where a search from 0
        // would find an empty name.
        const std::wstring_view name = text.substr(0, text.find(L'=', 1));
        const bool replaced = std::ranges::any_of(variables, [&](const auto &v) { return SameName(Wide(v.first), name); });
        if (!replaced) (block += text) += L'\0';
    }
    if (current != nullptr) FreeEnvironmentStringsW(current);
    for (const auto &[name, value] : variables) ((block += Wide(name)) += L'=') += Wide(value) + L'\0';
    // With A=1 and B=2 the block ends "A=1", null, "B=2", null, null; the last null is the one
    // added here.
    return block += L'\0';
}

std::string LastErrorText() {
    return "Windows error " + std::to_string(GetLastError());
}

}  // namespace

ChildOutcome RunProgram(const std::string &program, const std::vector<std::string> &arguments,
                        const EnvironmentVariables &variables, std::chrono::milliseconds timeLimit) {
    // Windows passes one command line and not a list, so each part is quoted by itself and joined
    // with spaces. CreateProcessW may write to the buffer, so it has to be a modifiable string.
    std::wstring commandLine = QuotedArgument(Wide(program));
    for (const std::string &argument : arguments) (commandLine += L' ') += QuotedArgument(Wide(argument));
    std::wstring environment = EnvironmentBlock(variables);

    // The program gets the null device as input and stderr as its output,
    // and no other handle of ours (sockets are inheritable by default).
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr);
    const HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    std::vector<HANDLE> handles{input};
    // A handle in the inherit list has to be inheritable itself. Without a usable stderr, the list
    // holds the input handle alone.
    if (output != nullptr && output != INVALID_HANDLE_VALUE &&
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        handles.push_back(output);
    SIZE_T attributeSize = 0;
    // This first call is expected to fail; it is made to learn how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<unsigned char> attributeMemory(attributeSize);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeMemory.data());
    // Each step runs only if the one before it succeeded. The attribute list refers to the memory
    // of `handles` and does not copy it, so that vector must not change or go away before the
    // process is created.
    const bool listed = input != INVALID_HANDLE_VALUE &&
                        InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) &&
                        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                                  handles.size() * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT below;
    // without that flag the attribute list would be ignored.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = handles.back();
    startup.StartupInfo.hStdError = handles.back();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    const bool started =
        listed && CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                                 environment.data(), nullptr, &startup.StartupInfo, &process);
    // Read before the cleanup calls, since those may overwrite the thread's last error.
    const std::string failure = started ? "" : LastErrorText();
    if (listed) DeleteProcThreadAttributeList(attributes);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (!started) return {ChildOutcome::Ending::NotStarted, 0, failure};

    CloseHandle(process.hThread);
    ChildOutcome outcome;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeLimit.count())) == WAIT_TIMEOUT) {
        // TerminateProcess only begins the ending, so the wait after it makes sure the program is
        // gone before the next job can start.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        outcome.ending = ChildOutcome::Ending::TimedOut;
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        // There is no ending by signal here: a program that crashes counts as Exited with its
        // exception code, so an access violation, 0xC0000005, is reported as -1073741819.
        outcome.code = static_cast<int>(code);
    }
    CloseHandle(process.hProcess);
    return outcome;
}

struct SerialWorker::Queue {
    std::size_t capacity = 0;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    HANDLE thread = nullptr;

    // CreateThread takes a plain function, so the queue comes in as the untyped argument.
    static DWORD WINAPI Run(void *self) {
        static_cast<Queue *>(self)->Work();
        return 0;
    }

    void Work() {
        for (;;) {
            AcquireSRWLockExclusive(&lock);
            while (!stopping && jobs.empty()) SleepConditionVariableSRW(&wake, &lock, INFINITE, 0);
            // Empty after the wait means stopping; jobs that are left are still run first.
            if (jobs.empty()) {
                ReleaseSRWLockExclusive(&lock);
                return;
            }
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            ReleaseSRWLockExclusive(&lock);
            job();
        }
    }
};

SerialWorker::SerialWorker(std::size_t capacity) : queue_(std::make_unique<Queue>()) {
    queue_->capacity = capacity;
    queue_->thread = CreateThread(nullptr, 0, &Queue::Run, queue_.get(), 0, nullptr);
}

SerialWorker::~SerialWorker() {
    AcquireSRWLockExclusive(&queue_->lock);
    queue_->stopping = true;
    ReleaseSRWLockExclusive(&queue_->lock);
    WakeConditionVariable(&queue_->wake);
    if (queue_->thread != nullptr) {
        WaitForSingleObject(queue_->thread, INFINITE);
        CloseHandle(queue_->thread);
    }
}

bool SerialWorker::Post(std::function<void()> job) {
    // Without a thread of its own (none could be started), the job runs here.
    if (queue_->thread == nullptr) {
        job();
        return true;
    }
    AcquireSRWLockExclusive(&queue_->lock);
    // Decided under the lock together with the push, so two callers cannot both take the last
    // place.
    const bool room = queue_->jobs.size() < queue_->capacity;
    if (room) queue_->jobs.push_back(std::move(job));
    ReleaseSRWLockExclusive(&queue_->lock);
    if (room) WakeConditionVariable(&queue_->wake);
    return room;
}

}  // namespace korvex::cli
