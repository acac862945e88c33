#include "test_korvex/test_korvexDlg.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <array>

#include "test_korvex/dialog_units.h"
#include "protocol/channel_types.h"
#include "gui/readable_text.h"
#include "protocol/requests.h"
#include "test_korvex/resource.h"

using korvex::ReplyBytes;

namespace {

constexpr std::int32_t kSlot = 0;
constexpr int kDialogFontPointSize = 8;
constexpr DialogRect kDialogSize{0, 0, 230, 214};
// The pressure panel reads channel types 0, 1 and 2; channel 1 is the pressure.
constexpr korvex::ValueChannels kValueChannelTypes{korvex::kPressureChannel, 1, 2};
constexpr double kPressureMbarPerCount = korvex::kChannelTypes[korvex::kPressureChannel].factor;

enum class ItemKind { GroupBox, Label, ResultEdit, InputEdit, Button };

struct DialogItem {
    ItemKind kind;
    int id;  // 0 for the static items
    const char *text;
    DialogRect rect;
};

constexpr std::array<DialogItem, 19> kDialogTemplate{{
    {ItemKind::GroupBox, 0, "GetDLLVersion", {7, 7, 198, 42}},
    {ItemKind::Label, 0, "Result", {14, 23, 20, 8}},
    {ItemKind::ResultEdit, IDC_VERSION_RESULT, "", {49, 23, 54, 13}},
    {ItemKind::Button, IDC_VERSION_EXECUTE, "Execute", {140, 23, 50, 14}},
    {ItemKind::GroupBox, 0, "OpenComport", {7, 53, 200, 49}},
    {ItemKind::Label, 0, "Result", {14, 67, 20, 8}},
    {ItemKind::ResultEdit, IDC_OPEN_RESULT, "", {49, 68, 54, 13}},
    {ItemKind::Label, 0, "Port", {14, 86, 13, 8}},
    {ItemKind::InputEdit, IDC_PORT_NAME, "", {49, 85, 54, 13}},
    {ItemKind::Button, IDC_OPEN_EXECUTE, "Execute", {140, 67, 50, 14}},
    {ItemKind::GroupBox, 0, "CloseComport", {7, 107, 200, 39}},
    {ItemKind::Label, 0, "Result", {14, 121, 20, 8}},
    {ItemKind::ResultEdit, IDC_CLOSE_RESULT, "", {49, 121, 54, 13}},
    {ItemKind::Button, IDC_CLOSE_EXECUTE, "Execute", {140, 121, 50, 14}},
    {ItemKind::GroupBox, 0, "GetValue", {7, 152, 202, 55}},
    {ItemKind::Label, 0, "Result", {14, 167, 20, 8}},
    {ItemKind::ResultEdit, IDC_VALUE_RESULT, "", {49, 167, 54, 13}},
    {ItemKind::Button, IDC_VALUE_EXECUTE, "Execute", {140, 166, 50, 14}},
    {ItemKind::ResultEdit, IDC_VALUE_TEXT, "", {49, 186, 54, 14}},
}};

QString ControlName(int id) { return QString::number(id); }

template <typename Function>
Function Resolve(void *module, const char *name) {
    return reinterpret_cast<Function>(dlsym(module, name));
}

}  // namespace

CTestDlg::CTestDlg(QWidget *parent, const char *libraryFileName) : QDialog(parent) {
    setObjectName(ControlName(IDD_TEST_KORVEX_DIALOG));
    setWindowTitle(QStringLiteral("TEST KORVEX_1.DLL"));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(kDialogFontPointSize);
    setFont(font);
    CreateControls();
    DoDataExchange(false);
    LoadLinkLibrary(libraryFileName);
}

CTestDlg::~CTestDlg() {
    if (module_) dlclose(module_);
}

void CTestDlg::CreateControls() {
    const DialogUnits units(font());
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
        if (item.id != 0) control->setObjectName(ControlName(item.id));
    }
    // Template order is creation order: later items lie above the group boxes
    // that frame them, and Tab follows the template as it does on the original.
    const auto route = [this](int id, void (CTestDlg::*handler)()) {
        connect(findChild<QPushButton *>(ControlName(id)), &QPushButton::clicked, this,
                [this, handler] { (this->*handler)(); });
    };
    route(IDC_VERSION_EXECUTE, &CTestDlg::OnGetDllVersion);
    route(IDC_OPEN_EXECUTE, &CTestDlg::OnOpenComport);
    route(IDC_CLOSE_EXECUTE, &CTestDlg::OnCloseComport);
    route(IDC_VALUE_EXECUTE, &CTestDlg::OnGetValue);
}

QLineEdit *CTestDlg::Edit(int controlId) const { return findChild<QLineEdit *>(ControlName(controlId)); }

void CTestDlg::DoDataExchange(bool saveAndValidate) {
    const auto exchangeInt = [&](int id, std::int32_t &field) {
        if (saveAndValidate)
            field = Edit(id)->text().toInt();
        else
            Edit(id)->setText(QString::number(field));
    };
    const auto exchangeText = [&](int id, QString &field) {
        if (saveAndValidate)
            field = Edit(id)->text();
        else
            Edit(id)->setText(field);
    };
    exchangeInt(IDC_VERSION_RESULT, versionResult);
    exchangeInt(IDC_OPEN_RESULT, openResult);
    exchangeText(IDC_PORT_NAME, portName);
    exchangeInt(IDC_CLOSE_RESULT, closeResult);
    exchangeInt(IDC_VALUE_RESULT, valueResult);
    exchangeText(IDC_VALUE_TEXT, valueText);
}

// Next to the program first; failing that, the loader's own search, which
// never includes the current directory.
void CTestDlg::LoadLinkLibrary(const char *fileName) {
    const QString besideProgram = QCoreApplication::applicationDirPath() + u'/' + QString::fromLocal8Bit(fileName);
    if (QFileInfo::exists(besideProgram)) module_ = dlopen(besideProgram.toLocal8Bit().constData(), RTLD_NOW);
    if (!module_) module_ = dlopen(fileName, RTLD_NOW);
    if (!module_) return;
    entryPoints_.GetDLLVersion = Resolve<decltype(entryPoints_.GetDLLVersion)>(module_, "GetDLLVersion");
    entryPoints_.OpenComport = Resolve<decltype(entryPoints_.OpenComport)>(module_, "OpenComport");
    entryPoints_.CloseComport = Resolve<decltype(entryPoints_.CloseComport)>(module_, "CloseComport");
    entryPoints_.WakeUp = Resolve<decltype(entryPoints_.WakeUp)>(module_, "WakeUp");
    entryPoints_.TxRx = Resolve<decltype(entryPoints_.TxRx)>(module_, "TxRx");
}

void CTestDlg::RunAction(bool entryPointsResolved, const std::function<void()> &work) {
    DoDataExchange(true);
    if (entryPointsResolved) work();
    DoDataExchange(false);
}

void CTestDlg::OnGetDllVersion() {
    RunAction(entryPoints_.GetDLLVersion, [this] { versionResult = entryPoints_.GetDLLVersion(); });
}

void CTestDlg::OnOpenComport() {
    RunAction(entryPoints_.OpenComport, [this] {
        openResult = entryPoints_.OpenComport(kSlot, portName.toLocal8Bit().constData());
    });
}

void CTestDlg::OnCloseComport() {
    RunAction(entryPoints_.CloseComport, [this] { closeResult = entryPoints_.CloseComport(kSlot); });
}

void CTestDlg::OnGetValue() {
    RunAction(entryPoints_.WakeUp && entryPoints_.TxRx, [this] { ReadPressure(); });
}

std::int32_t CTestDlg::Request(const korvex::RequestFields &request, ReplyBytes &reply) const {
    return korvex::SendLoggerRequest(entryPoints_.TxRx, kSlot, request, reply);
}

// Wakes the logger, prepares it, waits, and asks for channels 0-2; each step
// runs only while the previous ones succeeded, but the wait always happens.
void CTestDlg::ReadPressure() {
    ReplyBytes reply{};
    valueResult = entryPoints_.WakeUp(kSlot);
    if (valueResult == 0) valueResult = Request(korvex::kPreparatoryRequest, reply);
    QThread::msleep(static_cast<unsigned long>(korvex::kPreparationTime.count()));
    if (valueResult == 0) valueResult = Request(korvex::ValueRequest(kValueChannelTypes), reply);
    if (valueResult != 0) return;
    // Unsigned here, unlike the demo's signed reading of the same bytes.
    const unsigned pressure = korvex::ChannelHighByte(reply, 0) * 256u + korvex::ChannelLowByte(reply, 0);
    valueText = QString::asprintf("%.1f mbar", pressure * kPressureMbarPerCount);
}
