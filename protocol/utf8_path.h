// File names travel as UTF-8 strings (command line, site file, messages).
// A std::filesystem::path made from a plain string reads it in the system's
// code page on Windows, which cannot hold every name (C:\Users\Zoë\Messdaten
// under a Greek code page): these say UTF-8 on both platforms.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvex {

inline std::filesystem::path Utf8Path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Name(const std::filesystem::path &path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace korvex
