#include "demo/demo_form.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QThread>

#include "demo/channel_list.h"
#include "gui/readable_text.h"

namespace korvex::demo {
namespace {

constexpr int kFontDesignHeight = 13;
constexpr int kComboItemDesignHeight = 16;
constexpr int kLabelDesignHeight = 16;
constexpr int kPanelGap = 2;  // screen pixels between the panels, not scaled

// Gives every entry of a drop-down list the same height.
class FixedItemHeightDelegate : public QStyledItemDelegate {
public:
    FixedItemHeightDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

template <typename Control>
Control *Place(Control *control, const char *name, const QRect &geometry) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
}

}  // namespace

DemoForm::DemoForm(const FormVariant &variant, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), scale_(DesignScale::ForScreen()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(variant.caption));
    // The platform's standard sans-serif at the design font's pixel height.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(scale_(kFontDesignHeight));
    setFont(font);
    CreateControls(variant);
    SetTabOrder();
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    FormCreate();
}

void DemoForm::CreateControls(const FormVariant &variant) {
    const auto group = [this](const char *name, DesignRect rect, const char *title) {
        return Place(new QGroupBox(QString::fromLatin1(title), this), name, scale_(rect));
    };
    // Labels size themselves to their text, so no caption is ever cut off.
    const auto label = [this](QWidget *parent, const char *name, DesignRect rect, const char *text) {
        auto *control = Place(new QLabel(QString::fromLatin1(text), parent), name, scale_(rect));
        control->resize(control->size().expandedTo(control->sizeHint()));
        return control;
    };
    const auto portBox = [this, &variant](QWidget *parent, const char *name, DesignRect rect) {
        return Place(new QLineEdit(QString::fromLatin1(variant.initialPortText), parent), name, scale_(rect));
    };
    // Read-only boxes take their parent's colour and no focus: they read like labels.
    const auto valueBox = [this](QWidget *parent, const char *name, DesignRect rect) {
        auto *control = Place(new QLineEdit(parent), name, scale_(rect));
        control->setReadOnly(true);
        control->setFocusPolicy(Qt::NoFocus);
        gui::KeepResultReadable(*control, gui::ResultBackground::ParentFace);
        return control;
    };
    const auto channelList = [this](QWidget *parent, const char *name, DesignRect rect) {
        auto *control = Place(new QComboBox(parent), name, scale_(rect));
        control->setItemDelegate(new FixedItemHeightDelegate(scale_(kComboItemDesignHeight), control));
        return control;
    };
    const auto button = [this](QWidget *parent, const char *name, DesignRect rect, const char *text) {
        return Place(new QPushButton(QString::fromLatin1(text), parent), name, scale_(rect));
    };
    const DesignRect portLabelRect{16, 32, variant.portLabelDesignWidth, kLabelDesignHeight};
    const auto portLabel = [&](QWidget *parent, const char *name) {
        return label(parent, name, portLabelRect, variant.portLabelText);
    };

    GroupBox1 = group("GroupBox1", {0, 0, 380, 185}, "VELQ 1");
    Label2 = portLabel(GroupBox1, "Label2");
    Edit1 = portBox(GroupBox1, "Edit1", {88, 32, 137, 24});
    Button1 = button(GroupBox1, "Button1", {240, 32, 75, 25}, "Open");
    Label3 = label(GroupBox1, "Label3", {16, 80, 59, 16}, "Channel 1");
    ComboBox1 = channelList(GroupBox1, "ComboBox1", {88, 80, 137, 24});
    Edit3 = valueBox(GroupBox1, "Edit3", {240, 80, 121, 24});
    Label4 = label(GroupBox1, "Label4", {16, 112, 59, 16}, "Channel 2");
    ComboBox2 = channelList(GroupBox1, "ComboBox2", {88, 112, 137, 24});
    Edit4 = valueBox(GroupBox1, "Edit4", {240, 112, 121, 24});
    Label6 = label(GroupBox1, "Label6", {16, 144, 59, 16}, "Channel 3");
    ComboBox3 = channelList(GroupBox1, "ComboBox3", {88, 144, 137, 24});
    Edit5 = valueBox(GroupBox1, "Edit5", {240, 144, 121, 24});

    GroupBox2 = group("GroupBox2", {392, 8, 380, 185}, "VELQ 2");
    Label9 = portLabel(GroupBox2, "Label9");
    Edit2 = portBox(GroupBox2, "Edit2", {88, 32, 137, 24});
    Button2 = button(GroupBox2, "Button2", {240, 32, 75, 25}, "Open");
    Label10 = label(GroupBox2, "Label10", {16, 80, 59, 16}, "Channel 1");
    ComboBox4 = channelList(GroupBox2, "ComboBox4", {88, 80, 137, 24});
    Edit6 = valueBox(GroupBox2, "Edit6", {240, 80, 121, 24});
    Label11 = label(GroupBox2, "Label11", {16, 112, 59, 16}, "Channel 2");
    ComboBox5 = channelList(GroupBox2, "ComboBox5", {88, 112, 137, 24});
    Edit7 = valueBox(GroupBox2, "Edit7", {240, 112, 121, 24});
    Label13 = label(GroupBox2, "Label13", {16, 144, 59, 16}, "Channel 3");
    ComboBox6 = channelList(GroupBox2, "ComboBox6", {88, 144, 137, 24});
    Edit8 = valueBox(GroupBox2, "Edit8", {240, 144, 121, 24});

    GroupBox3 = group("GroupBox3", {0, 200, 380, 105}, "Online");
    Button3 = button(GroupBox3, "Button3", {88, 40, 137, 33}, "Read");

    GroupBox4 = group("GroupBox4", {392, 200, 380, 105}, "Result of DLL function");
    Label1 = label(GroupBox4, "Label1", {24, 32, 40, 16}, "VELQ 1");
    Edit9 = valueBox(GroupBox4, "Edit9", {88, 32, 121, 24});
    Label5 = label(GroupBox4, "Label5", {24, 64, 40, 16}, "VELQ 2");
    Edit10 = valueBox(GroupBox4, "Edit10", {88, 64, 121, 24});
}

void DemoForm::SetTabOrder() {
    const std::array<QWidget *, 11> order{Edit1,     Button1, ComboBox1, ComboBox2, ComboBox3, Edit2,
                                          Button2,   ComboBox4, ComboBox5, ComboBox6, Button3};
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void DemoForm::FormCreate() {
    GroupBox1->move(kPanelGap, kPanelGap);
    GroupBox2->move(GroupBox1->x() + GroupBox1->width() + kPanelGap, GroupBox1->y());
    GroupBox3->move(GroupBox1->x(), GroupBox1->y() + GroupBox1->height() + kPanelGap);
    GroupBox4->move(GroupBox3->x() + GroupBox3->width() + kPanelGap, GroupBox3->y());
    setFixedSize(GroupBox2->x() + GroupBox2->width() + kPanelGap,
                 GroupBox3->y() + GroupBox3->height() + kPanelGap);

    ComboBox1->clear();
    for (std::string_view text : kChannelListTexts)
        ComboBox1->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    QStringList channelTexts;
    for (int i = 0; i < ComboBox1->count(); ++i) channelTexts << ComboBox1->itemText(i);
    for (QComboBox *list : {ComboBox2, ComboBox3, ComboBox4, ComboBox5, ComboBox6}) list->addItems(channelTexts);

    for (const LoggerControls &logger : {Logger1(), Logger2()})
        for (std::size_t channel = 0; channel < kDefaultChannelTypes.size(); ++channel)
            logger.channelTypes[channel]->setCurrentIndex(kDefaultChannelTypes[channel]);
}

LoggerControls DemoForm::Logger1() const { return {{ComboBox1, ComboBox2, ComboBox3}, {Edit3, Edit4, Edit5}, Edit9}; }
LoggerControls DemoForm::Logger2() const { return {{ComboBox4, ComboBox5, ComboBox6}, {Edit6, Edit7, Edit8}, Edit10}; }

ValueChannels DemoForm::SelectedChannelTypes(const LoggerControls &logger) {
    return {logger.channelTypes[0]->currentIndex(), logger.channelTypes[1]->currentIndex(),
            logger.channelTypes[2]->currentIndex()};
}

void DemoForm::ReadChannelValues(const LoggerControls &logger, std::int32_t preparatoryResult,
                                 const LoggerExchange &exchange) {
    ReplyBytes reply{};
    std::int32_t result = preparatoryResult;
    if (result == 0) result = exchange(ValueRequest(SelectedChannelTypes(logger)), reply);
    ShowReading(logger, result, reply);
}

void DemoForm::ShowReading(const LoggerControls &logger, std::int32_t result, const ReplyBytes &reply) const {
    const ValueChannels types = SelectedChannelTypes(logger);
    const std::string decimalSeparator = QLocale().decimalPoint().toStdString();
    for (std::size_t channel = 0; channel < types.size(); ++channel) {
        QLineEdit *box = logger.values[channel];
        if (result != 0) {
            box->clear();
            continue;
        }
        box->setText(QString::fromStdString(FormatValue(types[channel], ChannelLowByte(reply, channel),
                                                        ChannelHighByte(reply, channel), decimalSeparator)));
    }
    logger.result->setText(QString::number(result));
}

void DemoForm::WaitForPreparation() { QThread::msleep(static_cast<unsigned long>(kPreparationTime.count())); }

}  // namespace korvex::demo
