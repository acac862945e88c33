// The demo window both demo programs share: two logger panels, the Read
// panel and the result panel. Each program's TForm1 adds the library calls.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

#include "demo/design_scale.h"
#include "protocol/requests.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvex::demo {

// One exchange with a logger: sends the request, fills the reply, returns the result code.
using LoggerExchange = std::function<std::int32_t(const RequestFields &, ReplyBytes &)>;

// What tells the two programs' windows apart.
struct FormVariant {
    const char *caption;
    const char *portLabelText;   // Label2 and Label9
    int portLabelDesignWidth;
    const char *initialPortText;  // Edit1 and Edit2
};

// The controls that show one logger's reading.
struct LoggerControls {
    std::array<QComboBox *, 3> channelTypes;
    std::array<QLineEdit *, 3> values;
    QLineEdit *result;
};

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

    LoggerControls Logger1() const;
    LoggerControls Logger2() const;

    // The end of a read for one logger: the value request if the preparatory
    // request succeeded, then the converted values (or empty boxes) and the result.
    void ReadChannelValues(const LoggerControls &logger, std::int32_t preparatoryResult,
                           const LoggerExchange &exchange);

    // The pause between the preparatory and the value requests; blocks the window.
    static void WaitForPreparation();

private:
    void CreateControls(const FormVariant &variant);
    void SetTabOrder();
    void FormCreate();
    static ValueChannels SelectedChannelTypes(const LoggerControls &logger);
    void ShowReading(const LoggerControls &logger, std::int32_t result, const ReplyBytes &reply) const;

    DesignScale scale_;
};

}  // namespace korvex::demo
