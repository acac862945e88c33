// The Win32 face of the demo window both demo programs share, built from the
// form's design table, sized in design pixels and scaled to the monitor's DPI.
// Each program's TForm1 routes the buttons to its logic.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <string_view>

#include "demo/form_design.h"
#include "demo/read_sequence.h"
#include "gui/win32/controls.h"

namespace korvex::demo::win32 {

// The window class, after the form's class name.
inline constexpr wchar_t kWindowClass[] = L"TForm1";
// Control IDs follow the design table: the control at position i has ID kFirstControlId + i.
inline constexpr int kFirstControlId = 100;
int ControlId(std::string_view name);

class DemoWindow {
public:
    DemoWindow(const FormVariant &variant, HINSTANCE instance);
    virtual ~DemoWindow();
    DemoWindow(const DemoWindow &) = delete;
    DemoWindow &operator=(const DemoWindow &) = delete;

    // Shows the window and runs the message loop until it is closed.
    int Run(int showCommand);
    void SetText(std::string_view control, std::string_view utf8);

protected:
    virtual void Button1Click() = 0;
    virtual void Button2Click() = 0;
    virtual void Button3Click() = 0;
    virtual void FormClose() {}

    std::string Utf8Text(std::string_view control) const;
    std::string AnsiText(std::string_view control) const;
    // The channel types chosen for logger 1 and logger 2.
    std::array<ValueChannels, 2> SelectedChannelTypes() const;
    // Fills the boxes of every logger that was read.
    void Show(const ReadOutcome &outcome);
    // The user's decimal separator, from the Windows locale.
    static std::string DecimalSeparator();
    void ShowError(std::string_view message) const;

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void FormCreate();
    void LayOut(UINT dotsPerInch);
    HWND Control(std::string_view name) const;

    const FormVariant &variant_;
    HWND window_ = nullptr;
    std::array<HWND, kFormControls.size()> controls_{};
    HFONT font_ = nullptr;
    gui::win32::ResultBoxColours valueColours_{gui::win32::ResultBoxColours::Kind::ReadOnlyOnFace};
};

}  // namespace korvex::demo::win32
