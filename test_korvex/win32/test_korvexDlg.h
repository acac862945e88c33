// The test dialog's Win32 face: dialog resource 102 with the controls
// 1000-1009. It loads the link library at run time; without it (or without
// an entry point) the buttons only copy the boxes in and out.
#pragma once

#include <windows.h>

#include <optional>

#include "gui/win32/controls.h"
#include "test_korvex/dialog_logic.h"
#include "test_korvex/link_module.h"

class CTestDlg {
public:
    explicit CTestDlg(HINSTANCE instance);
    CTestDlg(const CTestDlg &) = delete;
    CTestDlg &operator=(const CTestDlg &) = delete;

    // Runs the dialog modally until it is closed.
    INT_PTR DoModal();

private:
    static INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Copies the controls into the fields (`saveAndValidate`) or the fields into the controls.
    void DoDataExchange(bool saveAndValidate);
    // Every button's frame: copy in, the action, copy out.
    void RunAction(void (DialogLogic::*action)());
    void OnInitDialog();
    void OnPaintMinimised();

    HINSTANCE instance_;
    HWND dialog_ = nullptr;
    HICON icon_;
    HICON smallIcon_;
    std::optional<LinkModule> module_;
    DialogLogic logic_;
    korvex::gui::win32::ResultBoxColours resultColours_{korvex::gui::win32::ResultBoxColours::Kind::Disabled};
};
