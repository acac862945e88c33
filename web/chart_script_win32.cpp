#include <windows.h>

#include <string>

#include "web/web_server.h"

namespace korvex::web {

// chart.js\chart.min.js in the folder of korvex.exe, where the installer puts it.
std::filesystem::path DefaultChartScript() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) return {};
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    return std::filesystem::path(program).parent_path() / L"chart.js" / L"chart.min.js";
}

}  // namespace korvex::web
