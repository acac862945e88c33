// The test program's application object.
#pragma once

#include <QApplication>

class CTestApp : public QApplication {
public:
    using QApplication::QApplication;
    // Runs the test dialog modally; false: there is nothing more to run after it.
    bool InitInstance();
};
