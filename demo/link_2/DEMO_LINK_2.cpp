// DEMO_LINK_2: reads two loggers through the second link library, KORVEX_2.
#include <QApplication>

#include "demo/link_2/Demo_main.h"

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    korvex::demo::link_2::TForm1 Form1;
    Form1.show();
    return application.exec();
}
