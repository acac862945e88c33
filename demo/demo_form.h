// The Qt face of the demo window both demo programs share, built from the
// form's design table. Each program's TForm1 routes the buttons to its logic.
#pragma once

#include <QWidget>
#include <array>
#include <string>

#include "demo/form_design.h"
#include "demo/read_sequence.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvex::demo {

class DemoForm : public QWidget {
public:
    // Components, named as the form designer named them.
    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
    QLabel *Label9, *Label10, *Label11, *Label13;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8, *Edit9, *Edit10;
    QComboBox *ComboBox1, *ComboBox2, *ComboBox3, *ComboBox4, *ComboBox5, *ComboBox6;
    QPushButton *Button1, *Button2, *Button3;

protected:
    explicit DemoForm(const FormVariant &variant, QWidget *parent = nullptr);

    virtual void Button1Click() = 0;
    virtual void Button2Click() = 0;
    virtual void Button3Click() = 0;

    // The channel types chosen for logger 1 and logger 2.
    std::array<ValueChannels, 2> SelectedChannelTypes() const;
    // Fills the boxes of every logger that was read.
    void Show(const ReadOutcome &outcome);
    // The user's decimal separator.
    static std::string DecimalSeparator();

private:
    void CreateControls(const FormVariant &variant);
    void BindComponents();
    void SetTabOrder();
    void FormCreate();
    template <typename Control>
    Control *Component(std::string_view name) const;

    double dotsPerInch_;
};

}  // namespace korvex::demo
