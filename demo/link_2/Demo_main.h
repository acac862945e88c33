// The Qt window of DEMO_LINK_2, for the second link library, KORVEX_2, which
// names each open logger by a handle.
#pragma once

#include "demo/demo_form.h"
#include "demo/link_2/form_logic.h"

class QLineEdit;

namespace korvex::demo::link_2 {

class TForm1 : public DemoForm {
public:
    explicit TForm1(QWidget *parent = nullptr);

    // The handles and what the window does with them.
    FormLogic logic;

protected:
    void Button1Click() override;
    void Button2Click() override;
    void Button3Click() override;
    void FormClose();
    void closeEvent(QCloseEvent *event) override;

private:
    void OpenLogger(std::size_t logger, const QLineEdit *portNumber, QLineEdit *result);
};

}  // namespace korvex::demo::link_2
