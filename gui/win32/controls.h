// Win32 helpers the window programs share: text between UTF-8 (or the 8-bit
// code page the link library takes) and controls, and result boxes whose
// text stays readable.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace korvex::gui::win32 {

std::wstring Widen(std::string_view utf8);
std::string ToUtf8(std::wstring_view text);
// The program's 8-bit code page, as CreateFileA reads a port name.
std::string ToAnsi(std::wstring_view text);

std::wstring WindowText(HWND window);
void SetWindowTextUtf8(HWND window, std::string_view utf8);

// The colours of a result box, answered to WM_CTLCOLORSTATIC (which Windows
// sends for read-only and for disabled edits).
class ResultBoxColours {
public:
    enum class Kind {
        ReadOnlyOnFace,  // a read-only edit in its parent's face colour: reads like a label
        Disabled,        // a disabled edit, whose text Windows always draws in the grey text colour
    };
    explicit ResultBoxColours(Kind kind);
    ~ResultBoxColours();
    ResultBoxColours(const ResultBoxColours &) = delete;
    ResultBoxColours &operator=(const ResultBoxColours &) = delete;

    // Sets the device context's colours and returns the background brush.
    HBRUSH Apply(HDC dc) const;
    // Follows the system colours after WM_SYSCOLORCHANGE.
    void Refresh();

private:
    Kind kind_;
    COLORREF text_ = 0;
    COLORREF background_ = 0;
    HBRUSH brush_ = nullptr;
};

}  // namespace korvex::gui::win32
