/*
 * Passes each button click to logic_ and puts the returned texts back into the form's boxes.
 */
#include "demo/link_1/Demo_main.h"

#include <QLineEdit>

namespace korvex::demo::link_1 {
namespace {

// The port name leaves Qt's UTF-16 as local 8-bit text, the encoding Open expects.
void ShowOpen(FormLogic &logic, std::size_t logger, const QLineEdit *portName, QLineEdit *result) {
    result->setText(QString::fromStdString(logic.Open(logger, portName->text().toLocal8Bit().toStdString())));
}

}  // namespace

TForm1::TForm1(QWidget *parent) : DemoForm(kVariant, parent) {}

void TForm1::Button1Click() { ShowOpen(logic_, 0, Edit1, Edit9); }

void TForm1::Button2Click() { ShowOpen(logic_, 1, Edit2, Edit10); }

void TForm1::Button3Click() { Show(logic_.Read(SelectedChannelTypes(), DecimalSeparator())); }

}  // namespace korvex::demo::link_1
