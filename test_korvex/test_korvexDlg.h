// The test dialog: one Execute button per library call, and a panel that
// reads the pressure of the logger on slot 0. The library is loaded at run
// time; without it (or without an entry point) the buttons do nothing.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "korvex_1.h"
#include "protocol/requests.h"

class QLineEdit;

// The library's file name: its SONAME, which an installed runtime provides
// without the development link. It is looked up next to the program first.
inline constexpr char kLinkLibraryFileName[] = "libkorvex_1.so.1";

// The library's five entry points, resolved by name; null until resolved.
struct LinkEntryPoints {
    decltype(&::GetDLLVersion) GetDLLVersion = nullptr;
    decltype(&::OpenComport) OpenComport = nullptr;
    decltype(&::CloseComport) CloseComport = nullptr;
    decltype(&::WakeUp) WakeUp = nullptr;
    decltype(&::TxRx) TxRx = nullptr;
};

class CTestDlg : public QDialog {
public:
    explicit CTestDlg(QWidget *parent = nullptr, const char *libraryFileName = kLinkLibraryFileName);
    ~CTestDlg() override;
    CTestDlg(const CTestDlg &) = delete;
    CTestDlg &operator=(const CTestDlg &) = delete;

    const LinkEntryPoints &EntryPoints() const { return entryPoints_; }

protected:
    // Copies the controls into the fields (`saveAndValidate`) or the fields into the controls.
    void DoDataExchange(bool saveAndValidate);

    void OnGetDllVersion();
    void OnOpenComport();
    void OnCloseComport();
    void OnGetValue();

    std::int32_t versionResult = 0;
    std::int32_t openResult = 0;
    std::int32_t closeResult = 0;
    std::int32_t valueResult = 0;
    QString portName;
    QString valueText;

private:
    void CreateControls();
    QLineEdit *Edit(int controlId) const;
    // Every button's frame: copy in, do the work when its entry points are there, copy out.
    void RunAction(bool entryPointsResolved, const std::function<void()> &work);
    void ReadPressure();
    std::int32_t Request(const korvex::RequestFields &request, korvex::ReplyBytes &reply) const;
    void LoadLinkLibrary(const char *fileName);

    void *module_ = nullptr;
    LinkEntryPoints entryPoints_;
};
