// DEMO_LINK_2 for Windows: reads two loggers through the second link
// library, KORVEX_2, linked at load time.
#include <windows.h>

#include <commctrl.h>

#include "demo/link_2/form_logic.h"
#include "demo/win32/demo_window.h"

namespace korvex::demo::link_2 {

class TForm1 : public win32::DemoWindow {
public:
    explicit TForm1(HINSTANCE instance) : DemoWindow(kVariant, instance) {}

protected:
    void Button1Click() override { OpenLogger(0); }
    void Button2Click() override { OpenLogger(1); }
    void Button3Click() override { Show(logic_.Read(SelectedChannelTypes(), DecimalSeparator())); }
    void FormClose() override { logic_.Close(); }

private:
    // Text that is not a number brings up the error box and changes nothing.
    void OpenLogger(std::size_t logger) {
        const LoggerControlNames &names = kLoggerControls[logger];
        const std::string text = Utf8Text(names.portBox);
        if (const std::optional<std::string> shown = logic_.Open(logger, text))
            SetText(names.result, *shown);
        else
            ShowError(NotAnIntegerMessage(text));
    }

    FormLogic logic_;
};

}  // namespace korvex::demo::link_2

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    korvex::demo::link_2::TForm1 Form1(instance);
    return Form1.Run(showCommand);
}
