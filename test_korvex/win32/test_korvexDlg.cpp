/*
 * Runs the test dialog on the plain Win32 API. DoModal passes the object's address to the dialog
 * procedure, which stores it in the window and hands each later message to HandleMessage. A button
 * command goes through RunAction: boxes into the logic's fields, one action, fields back into the
 * boxes. The link library is loaded in the constructor and released when the window is destroyed,
 * so an object serves for one run of the dialog.
 */
#include "test_korvex/win32/test_korvexDlg.h"

#include <string>

#include "test_korvex/resource.h"

namespace {

using korvex::gui::win32::ToAnsi;
using korvex::gui::win32::ToUtf8;
using korvex::gui::win32::Widen;

// Disabled edit controls ask for their colours with WM_CTLCOLORSTATIC, as labels do, so the ID has
// to tell the result boxes from the labels.
bool IsResultBox(int id) {
    return id == IDC_VERSION_RESULT || id == IDC_OPEN_RESULT || id == IDC_CLOSE_RESULT || id == IDC_VALUE_RESULT ||
           id == IDC_VALUE_TEXT;
}

HICON LoadIconOfSize(HINSTANCE instance, int widthMetric, int heightMetric) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                         GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), 0));
}

}  // namespace

CTestDlg::CTestDlg(HINSTANCE instance)
    : instance_(instance),
      icon_(LoadIconOfSize(instance, SM_CXICON, SM_CYICON)),
      smallIcon_(LoadIconOfSize(instance, SM_CXSMICON, SM_CYSMICON)),
      module_(std::in_place, kLinkLibraryFileName),
      logic_(module_->EntryPoints()) {}

INT_PTR CTestDlg::DoModal() {
    return DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_TEST_KORVEX_DIALOG), nullptr, DialogProcedure,
                           reinterpret_cast<LPARAM>(this));
}

// Messages such as WM_SETFONT arrive before WM_INITDIALOG, while DWLP_USER is still null; they get
// FALSE, the default handling. dialog_ is set before the first HandleMessage call, since the
// handlers rely on it.
INT_PTR CALLBACK CTestDlg::DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto *self = reinterpret_cast<CTestDlg *>(lParam);
        self->dialog_ = dialog;
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    }
    auto *self = reinterpret_cast<CTestDlg *>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self ? self->HandleMessage(message, wParam, lParam) : FALSE;
}

// FALSE leaves a message to the dialog manager. The colour and drag icon messages are exceptions
// to the TRUE or FALSE answer: their handle is returned directly.
INT_PTR CTestDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog();
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_VERSION_EXECUTE: RunAction(&DialogLogic::GetDllVersion); return TRUE;
        case IDC_OPEN_EXECUTE: RunAction(&DialogLogic::OpenComport); return TRUE;
        case IDC_CLOSE_EXECUTE: RunAction(&DialogLogic::CloseComport); return TRUE;
        case IDC_VALUE_EXECUTE: RunAction(&DialogLogic::GetValue); return TRUE;
        // Esc and the close box arrive as IDCANCEL; the ID passed on here becomes DoModal's
        // result.
        case IDOK:
        case IDCANCEL: EndDialog(dialog_, LOWORD(wParam)); return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORSTATIC:
        if (IsResultBox(GetDlgCtrlID(reinterpret_cast<HWND>(lParam))))
            return reinterpret_cast<INT_PTR>(resultColours_.Apply(reinterpret_cast<HDC>(wParam)));
        return FALSE;
    case WM_SYSCOLORCHANGE:
        resultColours_.Refresh();
        return FALSE;
    case WM_PAINT:
        // Must come before BeginPaint: an open dialog's update region is left untouched for the
        // default painting.
        if (!IsIconic(dialog_)) return FALSE;
        OnPaintMinimised();
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(icon_);
    case WM_DESTROY:
        // The logic keeps its own copies of the entry points, which dangle from here on, so no
        // action may run after this.
        module_.reset();  // the library goes with the window
        return FALSE;
    }
    return FALSE;
}

void CTestDlg::OnInitDialog() {
    SendMessageW(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    DoDataExchange(false);
}

// Minimised, the dialog shows its icon centred.
void CTestDlg::OnPaintMinimised() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(dialog_, &paint);
    SendMessageW(dialog_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(dialog_, &client);
    // Rounds an odd remainder up: a client width of 37 and an icon of 32 give (37 - 32 + 1) / 2 =
    // 3.
    const int x = (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon_);
    EndPaint(dialog_, &paint);
}

void CTestDlg::DoDataExchange(bool saveAndValidate) {
    const auto text = [this](int id) {
        const HWND control = GetDlgItem(dialog_, id);
        return korvex::gui::win32::WindowText(control);
    };
    const auto exchangeInt = [&](int id, std::int32_t &field) {
        if (saveAndValidate)
            field = ParseResultText(ToUtf8(text(id)));
        else
            SetDlgItemTextW(dialog_, id, std::to_wstring(field).c_str());
    };
    // Text fields hold the 8-bit text of the program's code page, as the library takes it.
    const auto exchangeText = [&](int id, std::string &field) {
        if (saveAndValidate) {
            field = ToAnsi(text(id));
        } else {
            SetDlgItemTextA(dialog_, id, field.c_str());
        }
    };
    ExchangeFields(logic_.fields, exchangeInt, exchangeText);
}

// The port name reaches the library only through the first exchange, and the results reach the
// boxes only through the second.
void CTestDlg::RunAction(void (DialogLogic::*action)()) {
    DoDataExchange(true);
    (logic_.*action)();
    DoDataExchange(false);
}
