// test_korvex for Windows: tries the link library KORVEX_1 call by call.
#include <windows.h>

#include <commctrl.h>

#include "test_korvex/win32/test_korvexDlg.h"

// The application object: runs the test dialog modally, and the program ends with it.
class CTestApp {
public:
    explicit CTestApp(HINSTANCE instance) : instance_(instance) {}

    // False: there is nothing more to run after the dialog.
    bool InitInstance() {
        // The controls in their three-dimensional, themed look.
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        CTestDlg dlg(instance_);
        dlg.DoModal();
        return false;
    }

private:
    HINSTANCE instance_;
};

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    CTestApp theApp(instance);
    theApp.InitInstance();
    return 0;
}
