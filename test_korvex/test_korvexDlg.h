// The test dialog's Qt face: one Execute button per library call, and a panel
// that reads the pressure of the logger on slot 0. The library is loaded at
// run time; without it (or without an entry point) the buttons do nothing.
#pragma once

#include <QDialog>
#include <QString>

#include "test_korvex/dialog_logic.h"
#include "test_korvex/link_module.h"

class QLineEdit;

class CTestDlg : public QDialog {
public:
    explicit CTestDlg(QWidget *parent = nullptr, const char *libraryFileName = kLinkLibraryFileName);

    const LinkEntryPoints &EntryPoints() const { return module_.EntryPoints(); }

protected:
    // Copies the controls into the fields (`saveAndValidate`) or the fields into the controls.
    void DoDataExchange(bool saveAndValidate);

private:
    void CreateControls();
    QLineEdit *Edit(int controlId) const;
    // Every button's frame: copy in, the action, copy out.
    void RunAction(void (DialogLogic::*action)());

    LinkModule module_;
    DialogLogic logic_;
};
