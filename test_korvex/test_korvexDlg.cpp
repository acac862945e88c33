/*
 * Builds the Qt test dialog from the shared item table and connects its buttons to the logic. The
 * constructor sets the font, creates the controls and shows the initial fields. From then on a
 * click goes through RunAction, which reads the boxes into the logic's fields, calls one action
 * and writes the fields back. Controls are looked up by object name, the decimal form of their
 * control ID, so no pointers to them are kept.
 */
#include "test_korvex/test_korvexDlg.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <array>

#include "gui/readable_text.h"
#include "test_korvex/dialog_template.h"
#include "test_korvex/dialog_units.h"

namespace {

constexpr DialogRect kDialogSize{0, 0, TEST_KORVEX_DIALOG_WIDTH, TEST_KORVEX_DIALOG_HEIGHT};

enum class ItemKind { GroupBox, Label, ResultEdit, InputEdit, Button };

struct DialogItem {
    ItemKind kind;
    int id;  // 0 for the static items
    const char *text;
    DialogRect rect;
};

// Each macro ends in a comma, so the item list expands straight into the initialiser of the array
// below.
#define KORVEX_GROUP(text, x, y, w, h) {ItemKind::GroupBox, 0, text, {x, y, w, h}},
#define KORVEX_LABEL(text, x, y, w, h) {ItemKind::Label, 0, text, {x, y, w, h}},
#define KORVEX_RESULT(id, x, y, w, h) {ItemKind::ResultEdit, id, "", {x, y, w, h}},
#define KORVEX_INPUT(id, x, y, w, h) {ItemKind::InputEdit, id, "", {x, y, w, h}},
#define KORVEX_BUTTON(id, text, x, y, w, h) {ItemKind::Button, id, text, {x, y, w, h}},
constexpr DialogItem kDialogTemplate[] = {
    TEST_KORVEX_DIALOG_ITEMS(KORVEX_GROUP, KORVEX_LABEL, KORVEX_RESULT, KORVEX_INPUT, KORVEX_BUTTON)};
#undef KORVEX_GROUP
#undef KORVEX_LABEL
#undef KORVEX_RESULT
#undef KORVEX_INPUT
#undef KORVEX_BUTTON

QString ControlName(int id) { return QString::number(id); }

}  // namespace

// The module is built before the logic, which takes its entry points from it. The font must be set
// before CreateControls, which measures it, and the controls must exist before DoDataExchange
// looks them up.
CTestDlg::CTestDlg(QWidget *parent, const char *libraryFileName)
    : QDialog(parent), module_(libraryFileName), logic_(module_.EntryPoints()) {
    setObjectName(ControlName(IDD_TEST_KORVEX_DIALOG));
    setWindowTitle(QStringLiteral(TEST_KORVEX_DIALOG_CAPTION));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(TEST_KORVEX_DIALOG_FONT_POINTS);
    setFont(font);
    CreateControls();
    DoDataExchange(false);
}

void CTestDlg::CreateControls() {
    const DialogUnits units(font());
    // With an average character 6 pixels wide and a height of 13, 230 by 214 units become 345 by
    // 348 pixels: 230 * 6 / 4 = 345, and 214 * 13 / 8 = 347.75, rounded.
    setFixedSize(units.ToPixels(kDialogSize).size());
    for (const DialogItem &item : kDialogTemplate) {
        const QString text = QString::fromLatin1(item.text);
        QWidget *control = nullptr;
        switch (item.kind) {
        case ItemKind::GroupBox: control = new QGroupBox(text, this); break;
        case ItemKind::Label: control = new QLabel(text, this); break;
        case ItemKind::ResultEdit: {
            auto *edit = new QLineEdit(this);
            edit->setEnabled(false);
            // Disabled, yet as readable as the platform's grey text on the dialog face.
            korvex::gui::KeepResultReadable(*edit, korvex::gui::ResultBackground::Own);
            control = edit;
            break;
        }
        case ItemKind::InputEdit: control = new QLineEdit(this); break;
        case ItemKind::Button: control = new QPushButton(text, this); break;
        }
        control->setGeometry(units.ToPixels(item.rect));
        // Edit and the routes below find a control by this name alone; static items have ID 0 and
        // stay unnamed.
        if (item.id != 0) control->setObjectName(ControlName(item.id));
    }
    const auto route = [this](int id, void (DialogLogic::*action)()) {
        connect(findChild<QPushButton *>(ControlName(id)), &QPushButton::clicked, this,
                [this, action] { RunAction(action); });
    };
    route(IDC_VERSION_EXECUTE, &DialogLogic::GetDllVersion);
    route(IDC_OPEN_EXECUTE, &DialogLogic::OpenComport);
    route(IDC_CLOSE_EXECUTE, &DialogLogic::CloseComport);
    route(IDC_VALUE_EXECUTE, &DialogLogic::GetValue);
}

QLineEdit *CTestDlg::Edit(int controlId) const { return findChild<QLineEdit *>(ControlName(controlId)); }

// A result box that holds no whole number, such as "12x", is read back as 0 by ParseResultText.
void CTestDlg::DoDataExchange(bool saveAndValidate) {
    const auto exchangeInt = [&](int id, std::int32_t &field) {
        if (saveAndValidate)
            field = ParseResultText(Edit(id)->text().toStdString());
        else
            Edit(id)->setText(QString::number(field));
    };
    const auto exchangeText = [&](int id, std::string &field) {
        if (saveAndValidate)
            field = Edit(id)->text().toLocal8Bit().toStdString();
        else
            Edit(id)->setText(QString::fromLocal8Bit(field));
    };
    ExchangeFields(logic_.fields, exchangeInt, exchangeText);
}

// All fields are written back, also those the action left alone, so the boxes match the fields
// afterwards.
void CTestDlg::RunAction(void (DialogLogic::*action)()) {
    DoDataExchange(true);
    (logic_.*action)();
    DoDataExchange(false);
}
