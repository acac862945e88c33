/*
 * Builds and runs the demo window with plain Win32 calls. The constructor creates the window;
 * WM_CREATE, handled inside that call, makes the child controls and lets FormCreate size and fill
 * them. Run then pumps messages, WindowProcedure finds the object through the window's user data,
 * and HandleMessage passes clicks to the button handlers. Controls are looked up by name: an
 * entry's index in kFormControls is also its index in controls_ and, added to kFirstControlId, its
 * control id.
 */
#include "demo/win32/demo_window.h"

#include <commctrl.h>

#include <algorithm>

#include "demo/channel_list.h"

namespace korvex::demo::win32 {
namespace {

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME;
constexpr wchar_t kFontName[] = L"MS Sans Serif";
// Rows the open list has room for. LayOut adds them to the closed height: in design pixels 24 + 11
// * 16 = 200 for each channel list.
constexpr int kDropDownItems = 11;

struct ControlClass {
    const wchar_t *className;
    DWORD style;
    DWORD exStyle;
};

// CreateControls adds WS_CHILD and WS_VISIBLE to these styles. Tab stops only at kinds with
// WS_TABSTOP. ES_READONLY makes the value boxes ask for their colours with WM_CTLCOLORSTATIC
// instead of WM_CTLCOLOREDIT, and HandleMessage depends on that.
ControlClass ClassOf(ControlKind kind) {
    switch (kind) {
    case ControlKind::GroupBox: return {WC_BUTTONW, BS_GROUPBOX, 0};
    case ControlKind::Label:
    case ControlKind::PortLabel: return {WC_STATICW, SS_LEFT | SS_NOPREFIX, 0};
    case ControlKind::PortBox: return {WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case ControlKind::Button: return {WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, 0};
    case ControlKind::ChannelList: return {WC_COMBOBOXW, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0};
    case ControlKind::ValueBox: return {WC_EDITW, ES_READONLY | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    }
    return {};
}

// A control's place on the form: its place in its panel, moved by the panel's.
DesignRect Offset(const DesignRect &rect, const DesignRect &panel) {
    // Label2, at 16, 32 in its panel, lands at 18, 34 when the panel is placed at 2, 2.
    return {rect.left + panel.left, rect.top + panel.top, rect.width, rect.height};
}

}  // namespace

// The name must be on the form, since the optional is dereferenced directly. Button1 is entry 3,
// so its id is kFirstControlId + 3.
int ControlId(std::string_view name) { return kFirstControlId + static_cast<int>(*FindControl(name)); }

DemoWindow::DemoWindow(const FormVariant &variant, HINSTANCE instance) : variant_(variant) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // A class brush can be given as a system colour index plus one; the added one keeps index 0
    // apart from a null brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
    // WM_NCCREATE and WM_CREATE arrive before this call returns, so variant_ must already be set,
    // and a derived class's overrides are not yet in effect. The last argument carries this object
    // to WindowProcedure.
    CreateWindowExW(kWindowExStyle, kWindowClass, gui::win32::Widen(variant.caption).c_str(), kWindowStyle,
                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
}

DemoWindow::~DemoWindow() {
    // window_ is null once WM_DESTROY has been handled, so a window the user closed is not
    // destroyed twice. The window goes before the font its controls use.
    if (window_) DestroyWindow(window_);
    if (font_) DeleteObject(font_);
}

int DemoWindow::Run(int showCommand) {
    ShowWindow(window_, showCommand);
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on failure, so the test is for above zero, not for
    // nonzero.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window_, &message)) continue;  // Tab between the controls
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

LRESULT CALLBACK DemoWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto *self = static_cast<DemoWindow *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        // Stored here because CreateWindowExW has not returned yet and the WM_CREATE handling
        // already needs the window.
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<DemoWindow *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that precede WM_NCCREATE, such as WM_GETMINMAXINFO, find no object stored and take
    // the default path.
    return self ? self->HandleMessage(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT DemoWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        CreateControls();
        FormCreate();
        return 0;
    case WM_COMMAND:
        // Edit and combo boxes report through WM_COMMAND too, so the notification code in the high
        // word is tested before the id in the low word.
        if (HIWORD(wParam) == BN_CLICKED) {
            const int id = LOWORD(wParam);
            if (id == ControlId("Button1")) Button1Click();
            if (id == ControlId("Button2")) Button2Click();
            if (id == ControlId("Button3")) Button3Click();
        }
        return 0;
    case WM_CTLCOLORSTATIC: {
        const auto control = reinterpret_cast<HWND>(lParam);
        const int id = GetDlgCtrlID(control);
        // An id below kFirstControlId wraps to a huge unsigned index and fails the range test
        // below.
        const std::size_t index = static_cast<std::size_t>(id - kFirstControlId);
        const auto dc = reinterpret_cast<HDC>(wParam);
        if (index < kFormControls.size() && kFormControls[index].kind == ControlKind::ValueBox)
            return reinterpret_cast<LRESULT>(valueColours_.Apply(dc));
        // Labels and panel captions on the form's face, as in a dialog.
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        // The system owns this brush, so nobody deletes it; it paints the background that the text
        // does not cover.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SYSCOLORCHANGE:
        valueColours_.Refresh();
        // Leaves the switch rather than returning, so DefWindowProcW sees the colour change as
        // well.
        break;
    case WM_DPICHANGED: {
        // The high word is the new vertical DPI. LayOut sets the window's size itself, so only the
        // position is taken from the suggested rectangle.
        LayOut(HIWORD(wParam));
        const auto *suggested = reinterpret_cast<const RECT *>(lParam);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
        return 0;
    }
    case WM_CLOSE:
        // Runs while the window and its controls still exist, so an override can still use them.
        FormClose();
        DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        window_ = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

// Every control, also one inside a panel, becomes a direct child of the form window, so its
// notifications come straight to HandleMessage and LayOut has to add the panel's offset. The
// controls have no size until FormCreate calls LayOut.
void DemoWindow::CreateControls() {
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window_, GWLP_HINSTANCE));
    for (std::size_t i = 0; i < kFormControls.size(); ++i) {
        const ControlDesign &design = kFormControls[i];
        const ControlClass kind = ClassOf(design.kind);
        controls_[i] = CreateWindowExW(kind.exStyle, kind.className, gui::win32::Widen(TextOf(design, variant_)).c_str(),
                                       WS_CHILD | WS_VISIBLE | kind.style, 0, 0, 0, 0, window_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)), instance,
                                       nullptr);
    }
    // Tab order: the window order of the tab stops.
    HWND previous = HWND_TOP;
    // Each control is inserted behind the one before it: Edit1 goes to the top, Button1 behind it,
    // and so on to Button3.
    for (std::string_view name : kTabOrder) {
        SetWindowPos(Control(name), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = Control(name);
    }
}

void DemoWindow::FormCreate() {
    LayOut(GetDpiForWindow(window_));

    const HWND firstList = Control("ComboBox1");
    SendMessageW(firstList, CB_RESETCONTENT, 0, 0);
    for (std::string_view text : kChannelListTexts)
        SendMessageW(firstList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(gui::win32::Widen(text).c_str()));
    // The other five lists are copied from the first, so it must be filled before this loop.
    for (std::string_view name : {"ComboBox2", "ComboBox3", "ComboBox4", "ComboBox5", "ComboBox6"}) {
        const int count = static_cast<int>(SendMessageW(firstList, CB_GETCOUNT, 0, 0));
        for (int item = 0; item < count; ++item) {
            // CB_GETLBTEXTLEN does not count the terminating null that CB_GETLBTEXT writes, so a
            // text of 4 characters needs a buffer of 5.
            std::wstring text(static_cast<std::size_t>(SendMessageW(firstList, CB_GETLBTEXTLEN, item, 0)) + 1, L'\0');
            SendMessageW(firstList, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(text.data()));
            SendMessageW(Control(name), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
    }
    // A row can be selected only once the lists are filled. The channel type code serves as the
    // row index, and SelectedChannelTypes reads the row back as the code, so the order of
    // kChannelListTexts must follow the codes.
    for (const LoggerControlNames &logger : kLoggerControls)
        for (std::size_t channel = 0; channel < kDefaultChannelTypes.size(); ++channel)
            SendMessageW(Control(logger.channelTypes[channel]), CB_SETCURSEL,
                         static_cast<WPARAM>(kDefaultChannelTypes[channel]), 0);
}

// Places every control for `dotsPerInch`: design pixels scaled, the panels
// laid out as FormCreate lays them, the window sized to their client area.
void DemoWindow::LayOut(UINT dotsPerInch) {
    if (font_) DeleteObject(font_);
    // A negative height asks for the character height without internal leading; at 120 dots per
    // inch it is -13.
    font_ = CreateFontW(-ScaleDesign(kFontDesignHeight, dotsPerInch), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, kFontName);
    std::array<DesignRect, 4> panels{};
    for (std::size_t i = 0; i < panels.size(); ++i)
        panels[i] = ScaleDesign(DesignRectOf(kFormControls[*FindControl(kPanels[i])], variant_), dotsPerInch);
    // The panels are scaled first and then arranged, because the gaps between them are in screen
    // pixels and do not scale.
    const PanelLayout layout = LayOutPanels(panels);

    const HDC dc = GetDC(window_);
    // Label widths are measured below, so the device context needs the same font the labels will
    // use.
    const HGDIOBJ previousFont = SelectObject(dc, font_);
    for (std::size_t i = 0; i < kFormControls.size(); ++i) {
        const ControlDesign &design = kFormControls[i];
        DesignRect rect = ScaleDesign(DesignRectOf(design, variant_), dotsPerInch);
        if (design.parent.empty())
            rect = layout.panels[PanelIndex(design.name)];
        else
            rect = Offset(rect, layout.panels[PanelIndex(design.parent)]);
        if (design.kind == ControlKind::Label || design.kind == ControlKind::PortLabel) {
            // Labels grow to their text, so no caption is ever cut off.
            const std::wstring text = gui::win32::WindowText(controls_[i]);
            SIZE extent{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
            rect.width = std::max(rect.width, static_cast<int>(extent.cx));
        }
        // A drop-down list's window height includes its open list.
        if (design.kind == ControlKind::ChannelList)
            rect.height += kDropDownItems * ScaleDesign(kComboItemDesignHeight, dotsPerInch);
        SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        MoveWindow(controls_[i], rect.left, rect.top, rect.width, rect.height, TRUE);
        // Item index 0 addresses the rows of the open list; the closed field would need -1.
        if (design.kind == ControlKind::ChannelList)
            SendMessageW(controls_[i], CB_SETITEMHEIGHT, 0, ScaleDesign(kComboItemDesignHeight, dotsPerInch));
    }
    // A font must not be deleted while selected into a device context, and a later LayOut deletes
    // this one.
    SelectObject(dc, previousFont);
    ReleaseDC(window_, dc);

    RECT frame{0, 0, layout.clientWidth, layout.clientHeight};
    // The frame grows outwards from the client area, so left and top turn negative and the outer
    // size is the difference of the edges. The styles must match those used at creation.
    AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, kWindowExStyle, dotsPerInch);
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND DemoWindow::Control(std::string_view name) const { return controls_[*FindControl(name)]; }

void DemoWindow::SetText(std::string_view control, std::string_view utf8) {
    gui::win32::SetWindowTextUtf8(Control(control), utf8);
}

std::string DemoWindow::Utf8Text(std::string_view control) const {
    return gui::win32::ToUtf8(gui::win32::WindowText(Control(control)));
}

std::string DemoWindow::AnsiText(std::string_view control) const {
    return gui::win32::ToAnsi(gui::win32::WindowText(Control(control)));
}

std::array<ValueChannels, 2> DemoWindow::SelectedChannelTypes() const {
    std::array<ValueChannels, 2> selected{};
    // A selected row 3 is returned as channel type 3, with no table in between.
    for (std::size_t logger = 0; logger < kLoggerControls.size(); ++logger)
        for (std::size_t channel = 0; channel < selected[logger].size(); ++channel)
            selected[logger][channel] = static_cast<std::int32_t>(
                SendMessageW(Control(kLoggerControls[logger].channelTypes[channel]), CB_GETCURSEL, 0, 0));
    return selected;
}

void DemoWindow::Show(const ReadOutcome &outcome) {
    for (std::size_t logger = 0; logger < outcome.size(); ++logger) {
        if (!outcome[logger]) continue;
        const LoggerControlNames &names = kLoggerControls[logger];
        // After a failed read the three values are empty strings, which clears older readings
        // while the result box shows the code.
        for (std::size_t channel = 0; channel < names.values.size(); ++channel)
            SetText(names.values[channel], outcome[logger]->values[channel]);
        SetText(names.result, outcome[logger]->result);
    }
}

std::string DemoWindow::DecimalSeparator() {
    wchar_t separator[8]{};
    // A return of 0 means the user's setting could not be read, and readings then use a point.
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, ARRAYSIZE(separator)) == 0) return ".";
    return gui::win32::ToUtf8(separator);
}

void DemoWindow::ShowError(std::string_view message) const {
    // Having window_ as owner disables the form until the box is dismissed.
    MessageBoxW(window_, gui::win32::Widen(message).c_str(), gui::win32::Widen(variant_.caption).c_str(),
                MB_OK | MB_ICONERROR);
}

}  // namespace korvex::demo::win32
