// test_korvex: tries the link library KORVEX_1 call by call.
#include "test_korvex/test_korvex.h"

#include "test_korvex/test_korvexDlg.h"

bool CTestApp::InitInstance() {
    CTestDlg dlg;
    dlg.exec();
    return false;
}

int main(int argc, char *argv[]) {
    CTestApp theApp(argc, argv);
    theApp.InitInstance();
    return 0;
}
