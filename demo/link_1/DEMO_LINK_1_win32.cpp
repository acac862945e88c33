// DEMO_LINK_1 for Windows: reads two loggers through the link library
// KORVEX_1, linked at load time. Optional arguments: up to two port names
// that replace the "COM1" in the port boxes of logger 1 and logger 2.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include "demo/link_1/form_logic.h"
#include "demo/win32/demo_window.h"

namespace korvex::demo::link_1 {

class TForm1 : public win32::DemoWindow {
public:
    explicit TForm1(HINSTANCE instance) : DemoWindow(kVariant, instance) {}

protected:
    void Button1Click() override { SetText("Edit9", logic_.Open(0, AnsiText("Edit1"))); }
    void Button2Click() override { SetText("Edit10", logic_.Open(1, AnsiText("Edit2"))); }
    void Button3Click() override { Show(logic_.Read(SelectedChannelTypes(), DecimalSeparator())); }

private:
    FormLogic logic_;
};

}  // namespace korvex::demo::link_1

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    korvex::demo::link_1::TForm1 Form1(instance);
    int count = 0;
    LPWSTR *arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count && i <= 2; ++i)
        Form1.SetText(korvex::demo::kLoggerControls[static_cast<std::size_t>(i - 1)].portBox,
                      korvex::gui::win32::ToUtf8(arguments[i]));
    LocalFree(arguments);
    return Form1.Run(showCommand);
}
