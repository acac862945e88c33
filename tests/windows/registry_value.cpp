// A registry value byte for byte, for the installer test: its type and raw
// data, which `reg query` shows only reformatted.
// usage: registry_value get ROOT\KEY NAME FILE        prints the type (none when absent), data to FILE
//        registry_value set ROOT\KEY NAME TYPE FILE   TYPE as a number, data from FILE
//        registry_value delete ROOT\KEY NAME
// ROOT is HKCU or HKLM.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

HKEY OpenKey(const std::wstring &path) {
    const auto split = path.find(L'\\');
    const std::wstring root = path.substr(0, split);
    HKEY key = nullptr;
    if ((root != L"HKCU" && root != L"HKLM") ||
        RegCreateKeyExW(root == L"HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path.substr(split + 1).c_str(), 0,
                        nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

int Get(HKEY key, const wchar_t *name, const wchar_t *file) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_FILE_NOT_FOUND) {
        std::puts("none");
        return 0;
    }
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return 1;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), size);
    std::printf("%lu\n", type);
    return 0;
}

int Set(HKEY key, const wchar_t *name, const wchar_t *type, const wchar_t *file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return RegSetValueExW(key, name, 0, std::wcstoul(type, nullptr, 10), reinterpret_cast<const BYTE *>(data.data()),
                          static_cast<DWORD>(data.size())) == ERROR_SUCCESS ? 0 : 1;
}

int Delete(HKEY key, const wchar_t *name) {
    const LONG status = RegDeleteValueW(key, name);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    HKEY key = argc > 3 ? OpenKey(argv[2]) : nullptr;
    if (!key) return 2;
    if (command == L"get" && argc == 5) return Get(key, argv[3], argv[4]);
    if (command == L"set" && argc == 6) return Set(key, argv[3], argv[4], argv[5]);
    if (command == L"delete" && argc == 4) return Delete(key, argv[3]);
    return 2;
}
