// The Win32 programs as a user drives them: each started as its own process
// against the simulated loggers on wine's COM ports, its controls pressed and
// read back by their IDs (BM_CLICK, GetDlgItemText), as any Windows test tool does.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "demo/win32/demo_window.h"
#include "test_korvex/resource.h"
#include "tests/windows/sim_ports.h"

namespace {

namespace fs = std::filesystem;
using korvex::demo::win32::ControlId;
using korvex::wine::SimPort;

constexpr DWORD kWindowWait = 15000;
constexpr DWORD kExitWait = 5000;

// A program's path in the build tree, as Windows sees it.
fs::path BuildPath(const char *unixPath) { return fs::path(std::string("Z:") + unixPath).make_preferred(); }

// A running program and its main window; closed (and waited for) at the end.
class Program {
public:
    Program(const fs::path &exe, const wchar_t *windowClass, const wchar_t *caption, std::wstring arguments = L"") {
        std::wstring commandLine = L"\"" + exe.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        const std::wstring folder = exe.parent_path().wstring();
        if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                            &startup, &process_)) {
            ADD_FAILURE() << "cannot start " << exe << ": error " << GetLastError();
            return;
        }
        // Taken once it shows, and the program waits for input: its window is complete then.
        WaitForInputIdle(process_.hProcess, kWindowWait);
        for (DWORD waited = 0; !window_ && waited < kWindowWait; waited += 50) {
            const HWND found = FindWindowW(windowClass, caption);
            DWORD owner = 0;
            if (found) GetWindowThreadProcessId(found, &owner);
            if (found && owner == process_.dwProcessId && IsWindowVisible(found))
                window_ = found;
            else
                Sleep(50);
        }
        if (!window_) ADD_FAILURE() << "no window \"" << fs::path(caption).string() << "\" from " << exe;
    }
    ~Program() {
        if (!process_.hProcess) return;
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_.hProcess, kExitWait) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the program did not end when its window was closed";
            TerminateProcess(process_.hProcess, 1);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    HWND Window() const { return window_; }
    void Click(int id) const { SendMessageW(GetDlgItem(window_, id), BM_CLICK, 0, 0); }
    std::string Text(int id) const {
        wchar_t text[256]{};
        GetDlgItemTextW(window_, id, text, 256);
        return korvex::gui::win32::ToUtf8(text);
    }
    void SetText(int id, const std::string &text) const {
        SetDlgItemTextW(window_, id, korvex::gui::win32::Widen(text).c_str());
    }
    bool IsEnabled(int id) const { return IsWindowEnabled(GetDlgItem(window_, id)); }

    // When KORVEX_SCREENSHOT_DIR is set, saves the window as the screen shows it, as a BMP.
    void SaveScreenshotIfAsked(const char *fileName) const {
        const char *folder = std::getenv("KORVEX_SCREENSHOT_DIR");
        if (!folder) return;
        SetForegroundWindow(window_);
        UpdateWindow(window_);
        Sleep(300);
        RECT frame;
        GetWindowRect(window_, &frame);
        const int width = frame.right - frame.left, height = frame.bottom - frame.top;
        const HDC screen = GetDC(nullptr);
        const HDC memory = CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        void *pixels = nullptr;
        const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        const HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
        GdiFlush();
        const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
        const BITMAPFILEHEADER header{0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + imageBytes),
                                      0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
        const fs::path path = BuildPath(folder) / fileName;
        FILE *file = _wfopen(path.c_str(), L"wb");
        ASSERT_NE(file, nullptr) << path;
        const bool written = fwrite(&header, sizeof header, 1, file) == 1 &&
                             fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, file) == 1 &&
                             fwrite(pixels, imageBytes, 1, file) == 1;
        EXPECT_TRUE(fclose(file) == 0 && written) << path;
        SelectObject(memory, previous);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
    }

private:
    PROCESS_INFORMATION process_{};
    HWND window_ = nullptr;
};

// A folder of its own with copies of some of the build's files, removed at the end.
class Folder {
public:
    explicit Folder(const char *name) : path_(fs::temp_directory_path() / name) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path Copy(const char *unixPath, const char *name) const {
        fs::copy_file(BuildPath(unixPath), path_ / name);
        return path_ / name;
    }
    const fs::path &Path() const { return path_; }

private:
    fs::path path_;
};

// --- test_korvex.exe --------------------------------------------------------

constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kDialogCaption[] = L"TEST KORVEX_1.DLL";

Program TestDialog(const fs::path &exe) { return Program(exe, kDialogClass, kDialogCaption); }

TEST(TestKorvexExe, EveryButtonAgainstASimulatedLogger) {
    const Program dialog = TestDialog(BuildPath(KORVEX_TEST_KORVEX_EXE));
    for (int id : {IDC_VERSION_RESULT, IDC_OPEN_RESULT, IDC_CLOSE_RESULT, IDC_VALUE_RESULT, IDC_VALUE_TEXT})
        EXPECT_FALSE(dialog.IsEnabled(id)) << id;
    EXPECT_TRUE(dialog.IsEnabled(IDC_PORT_NAME));

    dialog.Click(IDC_VERSION_EXECUTE);
    EXPECT_EQ(dialog.Text(IDC_VERSION_RESULT), "1");
    dialog.Click(IDC_OPEN_EXECUTE);  // empty port name
    EXPECT_EQ(dialog.Text(IDC_OPEN_RESULT), "-2");
    dialog.Click(IDC_VALUE_EXECUTE);  // nothing open
    EXPECT_EQ(dialog.Text(IDC_VALUE_RESULT), "-1");

    dialog.SetText(IDC_PORT_NAME, SimPort("NORMAL"));
    dialog.Click(IDC_OPEN_EXECUTE);
    EXPECT_EQ(dialog.Text(IDC_OPEN_RESULT), "0");
    dialog.Click(IDC_VALUE_EXECUTE);
    EXPECT_EQ(dialog.Text(IDC_VALUE_RESULT), "0");
    EXPECT_EQ(dialog.Text(IDC_VALUE_TEXT), "1002.6 mbar");
    dialog.SaveScreenshotIfAsked("test_korvex_win32.bmp");
    dialog.Click(IDC_OPEN_EXECUTE);
    EXPECT_EQ(dialog.Text(IDC_OPEN_RESULT), "-1");
    dialog.Click(IDC_CLOSE_EXECUTE);
    EXPECT_EQ(dialog.Text(IDC_CLOSE_RESULT), "0");
    dialog.Click(IDC_CLOSE_EXECUTE);
    EXPECT_EQ(dialog.Text(IDC_CLOSE_RESULT), "-1");
}

// Without the library, or without an entry point, a button only copies the
// boxes in and out; a korvex_1.dll in the current folder is never loaded.
void ExpectButtonsLeaveTheBoxes(const fs::path &exe, const char *versionShown) {
    const Program dialog = TestDialog(exe);
    dialog.SetText(IDC_PORT_NAME, SimPort("SPARE"));
    for (int id : {IDC_VERSION_EXECUTE, IDC_OPEN_EXECUTE, IDC_CLOSE_EXECUTE, IDC_VALUE_EXECUTE}) dialog.Click(id);
    EXPECT_EQ(dialog.Text(IDC_VERSION_RESULT), versionShown);
    for (int id : {IDC_OPEN_RESULT, IDC_CLOSE_RESULT, IDC_VALUE_RESULT}) EXPECT_EQ(dialog.Text(id), "0") << id;
    EXPECT_EQ(dialog.Text(IDC_PORT_NAME), SimPort("SPARE"));
    EXPECT_EQ(dialog.Text(IDC_VALUE_TEXT), "");
}

TEST(TestKorvexExe, WithoutTheLibraryTheButtonsOnlyCopyTheBoxes) {
    const Folder folder("korvex-no-library");
    ExpectButtonsLeaveTheBoxes(folder.Copy(KORVEX_TEST_KORVEX_EXE, "test_korvex.exe"), "0");
}

TEST(TestKorvexExe, ALibraryWithoutSomeExportsRunsOnlyTheActionsItCan) {
    const Folder folder("korvex-partial-library");
    folder.Copy(KORVEX_PARTIAL_DLL, "korvex_1.dll");
    ExpectButtonsLeaveTheBoxes(folder.Copy(KORVEX_TEST_KORVEX_EXE, "test_korvex.exe"), "7");
}

TEST(TestKorvexExe, NeverLoadsALibraryFromTheCurrentFolder) {
    const Folder program("korvex-program-alone"), current("korvex-planted-library");
    const fs::path exe = program.Copy(KORVEX_TEST_KORVEX_EXE, "test_korvex.exe");
    current.Copy(KORVEX_1_DLL, "korvex_1.dll");
    const fs::path saved = fs::current_path();
    fs::current_path(current.Path());
    {
        const Program dialog = TestDialog(exe);
        dialog.Click(IDC_VERSION_EXECUTE);
        EXPECT_EQ(dialog.Text(IDC_VERSION_RESULT), "0");
    }
    fs::current_path(saved);
}

// The installer test names an installed test_korvex.exe: it must find the
// korvex_1.dll installed beside it.
TEST(InstalledTestKorvex, LoadsTheInstalledLibrary) {
    const char *installed = std::getenv("KORVEX_INSTALLED_TEST_KORVEX");
    if (!installed) GTEST_SKIP() << "only for the installer test";
    const Program dialog = TestDialog(fs::path(installed));
    dialog.Click(IDC_VERSION_EXECUTE);
    EXPECT_EQ(dialog.Text(IDC_VERSION_RESULT), "1");
}

// --- DEMO_LINK_1.exe and DEMO_LINK_2.exe ------------------------------------

constexpr wchar_t kForm1Caption[] = L"Demo program KORVEX_1.DLL";
constexpr wchar_t kForm2Caption[] = L"Demo program KORVEX_2.DLL";

std::vector<std::string> Texts(const Program &form, std::initializer_list<const char *> names) {
    std::vector<std::string> texts;
    for (const char *name : names) texts.push_back(form.Text(ControlId(name)));
    return texts;
}

// The user's decimal separator, as the user sets it in the regional
// settings, reaches the boxes.
struct LocaleCase {
    const wchar_t *decimalSeparator;
    const char *pressure, *humidity, *temperature, *acceleration;
};

// Sets the user's decimal separator while it lives.
class UserDecimalSeparator {
public:
    explicit UserDecimalSeparator(const wchar_t *separator) { Set(separator); }
    ~UserDecimalSeparator() { Set(L"."); }

private:
    static void Set(const wchar_t *separator) {
        const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\International", L"sDecimal", REG_SZ,
                                               separator, static_cast<DWORD>((wcslen(separator) + 1) * sizeof(wchar_t)));
        EXPECT_EQ(status, ERROR_SUCCESS);
    }
};

class DemoLink1Exe : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(DemoLink1Exe, OpenBothChooseChannelsAndRead) {
    const UserDecimalSeparator separator(GetParam().decimalSeparator);
    const Program form(BuildPath(KORVEX_DEMO_LINK_1_EXE), korvex::demo::win32::kWindowClass, kForm1Caption,
                       korvex::gui::win32::Widen(SimPort("NORMAL") + " " + SimPort("SPARE")));
    EXPECT_EQ(Texts(form, {"Label2", "Label9", "Edit1", "Edit2"}),
              (std::vector<std::string>{"Comport", "Comport", SimPort("NORMAL"), SimPort("SPARE")}));
    form.Click(ControlId("Button1"));
    form.Click(ControlId("Button2"));
    EXPECT_EQ(Texts(form, {"Edit9", "Edit10"}), (std::vector<std::string>{"0", "0"}));
    // Logger 2, channel 3: ACC Z instead of T.
    SendMessageW(GetDlgItem(form.Window(), ControlId("ComboBox6")), CB_SETCURSEL, 4, 0);
    form.Click(ControlId("Button3"));
    const LocaleCase &c = GetParam();
    EXPECT_EQ(Texts(form, {"Edit3", "Edit4", "Edit5", "Edit6", "Edit7", "Edit8", "Edit9", "Edit10"}),
              (std::vector<std::string>{c.pressure, c.humidity, c.temperature, c.pressure, c.humidity,
                                        c.acceleration, "0", "0"}));
    if (GetParam().decimalSeparator == std::wstring(L".")) form.SaveScreenshotIfAsked("demo_link_1_win32.bmp");
}

INSTANTIATE_TEST_SUITE_P(Locales, DemoLink1Exe,
                         ::testing::Values(LocaleCase{L".", "1002.6 mbar", "45.23 %", "21.49 \u00B0C", "1.000 g"},
                                           LocaleCase{L",", "1002,6 mbar", "45,23 %", "21,49 \u00B0C",
                                                      "1,000 g"}));

TEST(DemoLink1ExeFailures, ReadBeforeOpenAndAPortThatDoesNotExist) {
    const Program form(BuildPath(KORVEX_DEMO_LINK_1_EXE), korvex::demo::win32::kWindowClass, kForm1Caption,
                       L"COM99");
    form.Click(ControlId("Button3"));
    EXPECT_EQ(Texts(form, {"Edit3", "Edit9", "Edit10"}), (std::vector<std::string>{"", "-1", "-1"}));
    form.Click(ControlId("Button1"));
    EXPECT_EQ(form.Text(ControlId("Edit9")), "-2");
}

// The form in this process, with buttons that do nothing: its layout alone.
class LayoutOnlyWindow : public korvex::demo::win32::DemoWindow {
public:
    static constexpr korvex::demo::FormVariant kVariant{"Layout of the demo form", "Comport", 51, "COM1"};
    LayoutOnlyWindow() : DemoWindow(kVariant, GetModuleHandleW(nullptr)) {}
    HWND Window() const { return FindWindowW(korvex::demo::win32::kWindowClass, L"Layout of the demo form"); }

private:
    void Button1Click() override {}
    void Button2Click() override {}
    void Button3Click() override {}
};

SIZE ControlSize(HWND window, const char *name) {
    RECT frame;
    GetWindowRect(GetDlgItem(window, ControlId(name)), &frame);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// A control that does not lie wholly within the window's client area, with
// its place and the area's size; none when every control fits.
std::optional<std::string> ControlCutOff(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    for (const korvex::demo::ControlDesign &control : korvex::demo::kFormControls) {
        RECT frame;
        GetWindowRect(GetDlgItem(window, ControlId(control.name)), &frame);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&frame), 2);
        if (frame.left < 0 || frame.top < 0 || frame.right > client.right || frame.bottom > client.bottom)
            return std::string(control.name) + " at " + std::to_string(frame.left) + "," + std::to_string(frame.top) +
                   "-" + std::to_string(frame.right) + "," + std::to_string(frame.bottom) + " in " +
                   std::to_string(client.right) + "x" + std::to_string(client.bottom);
    }
    return std::nullopt;
}

// Moved to a monitor of another scale (wine has one monitor, so the message
// Windows sends then is sent here), the form lays itself out at that scale,
// and back. Only the controls are compared: wine keeps drawing the frame of
// a 96-DPI window, so the client area differs from a real monitor's by the
// caption's growth.
TEST(DemoWindowScaling, LaysItselfOutAgainWhenTheMonitorsScaleChanges) {
    const LayoutOnlyWindow form;
    const HWND window = form.Window();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(GetDpiForWindow(window), 96u);
    EXPECT_EQ(ControlCutOff(window), std::nullopt) << "as made";
    const std::vector<const char *> names{"GroupBox1", "Button1", "Edit3", "ComboBox6"};
    std::vector<SIZE> designed;
    for (const char *name : names) designed.push_back(ControlSize(window, name));
    const auto changeTo = [window](UINT dotsPerInch) {
        RECT suggested;
        GetWindowRect(window, &suggested);
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dotsPerInch, dotsPerInch), reinterpret_cast<LPARAM>(&suggested));
    };
    changeTo(144);
    constexpr double kRounding = 2;  // each design rectangle is rounded on its own
    for (std::size_t i = 0; i < names.size(); ++i) {
        const SIZE scaled = ControlSize(window, names[i]);
        EXPECT_NEAR(scaled.cx, designed[i].cx * 1.5, kRounding) << names[i];
        EXPECT_NEAR(scaled.cy, designed[i].cy * 1.5, kRounding) << names[i];
    }
    EXPECT_EQ(ControlCutOff(window), std::nullopt) << "at 144 DPI";
    changeTo(96);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ControlSize(window, names[i]).cx, designed[i].cx) << names[i];
        EXPECT_EQ(ControlSize(window, names[i]).cy, designed[i].cy) << names[i];
    }
    EXPECT_EQ(ControlCutOff(window), std::nullopt) << "at 96 DPI again";
}

TEST(DemoLink2Exe, OpensByNumberReadsAndRefusesTextThatIsNotANumber) {
    // The stand-in opens port number N as COMN: loggers 1 and 2 are COM1 and COM2.
    ASSERT_EQ(SimPort("NORMAL"), "COM1");
    ASSERT_EQ(SimPort("SPARE"), "COM2");
    const Program form(BuildPath(KORVEX_DEMO_LINK_2_EXE), korvex::demo::win32::kWindowClass, kForm2Caption);
    EXPECT_EQ(Texts(form, {"Label2", "Edit1", "Edit2"}), (std::vector<std::string>{"COM", "1", "1"}));
    form.SetText(ControlId("Edit2"), "2");
    form.Click(ControlId("Button1"));
    form.Click(ControlId("Button2"));
    EXPECT_NE(form.Text(ControlId("Edit9")), "4294967295");
    EXPECT_NE(form.Text(ControlId("Edit10")), "4294967295");
    form.Click(ControlId("Button3"));
    EXPECT_EQ(Texts(form, {"Edit3", "Edit5", "Edit6", "Edit9", "Edit10"}),
              (std::vector<std::string>{"1002.6 mbar", "21.49 \u00B0C", "1002.6 mbar", "0", "0"}));
    form.SaveScreenshotIfAsked("demo_link_2_win32.bmp");

    // The error box is modal: the click is posted, the box read and closed.
    form.SetText(ControlId("Edit1"), "abc");
    PostMessageW(GetDlgItem(form.Window(), ControlId("Button1")), BM_CLICK, 0, 0);
    HWND box = nullptr;
    for (DWORD waited = 0; !box && waited < kWindowWait; waited += 50) {
        box = FindWindowW(kDialogClass, kForm2Caption);
        if (!box) Sleep(50);
    }
    ASSERT_NE(box, nullptr) << "no error box";
    wchar_t message[256]{};
    GetDlgItemTextW(box, 0xFFFF, message, 256);  // a message box's text
    EXPECT_EQ(korvex::gui::win32::ToUtf8(message), "'abc' is not a valid integer value.");
    SendMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_NE(form.Text(ControlId("Edit9")), "4294967295");
}

}  // namespace
