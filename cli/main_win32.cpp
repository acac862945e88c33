// Windows hands a program its arguments as UTF-16; korvex takes them as
// UTF-8 strings (as on Linux), so that every file name survives, and writes
// UTF-8 to the console.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

std::string Utf8(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    SetConsoleOutputCP(CP_UTF8);
    // The C runtime buffers stderr when it is a file or pipe: reports must
    // go out line by line, as on Linux, or a stopped korvex loses its last.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
    std::vector<char *> pointers;
    for (std::string &argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return korvex::cli::RunCommandLine(argc, pointers.data());
}
