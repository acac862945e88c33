// The demo window for the second link library, KORVEX_2, which names each
// open logger by a handle.
#pragma once

#include <cstdint>

#include "demo/demo_form.h"

class QLineEdit;

class TForm1 : public korvex::demo::DemoForm {
public:
    explicit TForm1(QWidget *parent = nullptr);

    // The loggers' handles; all bits set means "not open". They start as 0,
    // which is not that value, so a Read before any Open still calls the library.
    std::uint32_t Handle1 = 0;
    std::uint32_t Handle2 = 0;

protected:
    void Button1Click() override;
    void Button2Click() override;
    void Button3Click() override;
    void FormClose();
    void closeEvent(QCloseEvent *event) override;

private:
    void OpenLogger(const QLineEdit *portNumber, std::uint32_t &handle, QLineEdit *result);
};
