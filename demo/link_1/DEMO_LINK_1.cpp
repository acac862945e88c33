// DEMO_LINK_1: reads two loggers through the link library KORVEX_1.
// Optional arguments: up to two port names that replace the "COM1" in the
// port boxes of logger 1 and logger 2.
#include <QApplication>
#include <QLineEdit>

#include "demo/link_1/Demo_main.h"

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    korvex::demo::link_1::TForm1 Form1;
    const QStringList portNames = QApplication::arguments().mid(1);
    if (portNames.size() > 0) Form1.Edit1->setText(portNames[0]);
    if (portNames.size() > 1) Form1.Edit2->setText(portNames[1]);
    Form1.show();
    return application.exec();
}
