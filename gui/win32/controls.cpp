/*
 * Converts text between UTF-8, the ANSI code page and the UTF-16 of the Windows API, and picks
 * readable colours for result boxes. ResultBoxColours computes its two colours and a matching
 * brush in Refresh, and Apply hands them to a device context. Refresh has to run again after the
 * system colours change, since Apply uses the stored ones.
 */
#include "gui/win32/controls.h"

#include "gui/contrast.h"

namespace korvex::gui::win32 {
namespace {

// The first call measures, the second writes. Passing the length means the view needs no
// terminator; empty text measures 0 and gives an empty string.
std::wstring Decode(UINT codePage, std::string_view text) {
    const int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Encode(UINT codePage, std::wstring_view text) {
    const int length =
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr,
                        nullptr);
    return bytes;
}

Rgb ToRgb(COLORREF colour) { return {GetRValue(colour), GetGValue(colour), GetBValue(colour)}; }
COLORREF ToColorRef(const Rgb &colour) { return RGB(colour.red, colour.green, colour.blue); }

}  // namespace

std::wstring Widen(std::string_view utf8) { return Decode(CP_UTF8, utf8); }
std::string ToUtf8(std::wstring_view text) { return Encode(CP_UTF8, text); }
std::string ToAnsi(std::wstring_view text) { return Encode(CP_ACP, text); }

std::wstring WindowText(HWND window) {
    // The extra character is room for the terminator. For "12.5" the buffer holds 5 characters,
    // GetWindowTextW returns 4, and the resize drops the terminator.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

void SetWindowTextUtf8(HWND window, std::string_view utf8) { SetWindowTextW(window, Widen(utf8).c_str()); }

ResultBoxColours::ResultBoxColours(Kind kind) : kind_(kind) { Refresh(); }

ResultBoxColours::~ResultBoxColours() {
    if (brush_) DeleteObject(brush_);
}

// A program may choose the background of a disabled edit, not its text
// colour: for those the background moves away from the grey until the grey
// reads; for read-only boxes the text moves away from the face colour.
void ResultBoxColours::Refresh() {
    if (kind_ == Kind::Disabled) {
        text_ = GetSysColor(COLOR_GRAYTEXT);
        background_ = ToColorRef(ReadableOn(ToRgb(text_), ToRgb(GetSysColor(COLOR_WINDOW))));
    } else {
        background_ = GetSysColor(COLOR_BTNFACE);
        text_ = ToColorRef(ReadableOn(ToRgb(background_), ToRgb(GetSysColor(COLOR_WINDOWTEXT))));
    }
    // The old brush is freed before its handle is overwritten, or each refresh would leak a GDI
    // object.
    if (brush_) DeleteObject(brush_);
    brush_ = CreateSolidBrush(background_);
}

// The brush stays owned by this object and is valid until the next Refresh, so callers must not
// delete it.
HBRUSH ResultBoxColours::Apply(HDC dc) const {
    SetTextColor(dc, text_);
    SetBkColor(dc, background_);
    return brush_;
}

}  // namespace korvex::gui::win32
