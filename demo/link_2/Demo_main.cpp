/*
 * Turns the Qt window's clicks into calls on logic, which holds the handles between an Open, later
 * Reads and the closing of the window.
 */
#include "demo/link_2/Demo_main.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>

namespace korvex::demo::link_2 {

TForm1::TForm1(QWidget *parent) : DemoForm(kVariant, parent) {}

void TForm1::OpenLogger(std::size_t logger, const QLineEdit *portNumber, QLineEdit *result) {
    const std::string text = portNumber->text().toStdString();
    const std::optional<std::string> shown = logic.Open(logger, text);
    // An empty optional means nothing was opened, so the result box keeps its text.
    if (!shown) {
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(NotAnIntegerMessage(text)));
        return;
    }
    result->setText(QString::fromStdString(*shown));
}

void TForm1::Button1Click() { OpenLogger(0, Edit1, Edit9); }

void TForm1::Button2Click() { OpenLogger(1, Edit2, Edit10); }

void TForm1::Button3Click() { Show(logic.Read(SelectedChannelTypes(), DecimalSeparator())); }

void TForm1::FormClose() { logic.Close(); }

void TForm1::closeEvent(QCloseEvent *event) {
    // The handles are released before the event is accepted and the window closes.
    FormClose();
    event->accept();
}

}  // namespace korvex::demo::link_2
