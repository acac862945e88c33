// The demo window for the link library KORVEX_1: loggers 1 and 2 use slots 0 and 1.
#pragma once

#include "demo/demo_form.h"

class TForm1 : public korvex::demo::DemoForm {
public:
    explicit TForm1(QWidget *parent = nullptr);

protected:
    void Button1Click() override;
    void Button2Click() override;
    void Button3Click() override;
};
