// The Qt window of DEMO_LINK_1: loggers 1 and 2 use slots 0 and 1 of KORVEX_1.
#pragma once

#include "demo/demo_form.h"
#include "demo/link_1/form_logic.h"

namespace korvex::demo::link_1 {

class TForm1 : public DemoForm {
public:
    explicit TForm1(QWidget *parent = nullptr);

protected:
    void Button1Click() override;
    void Button2Click() override;
    void Button3Click() override;

private:
    FormLogic logic_;
};

}  // namespace korvex::demo::link_1
