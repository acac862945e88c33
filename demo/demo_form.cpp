/*
 * Builds the demo window from the design table and carries data between its widgets and the
 * reading logic. The constructor's order is binding: CreateControls makes and names the widgets,
 * BindComponents finds them by name to fill the public pointers, and SetTabOrder and FormCreate
 * work on the finished set. Later, SelectedChannelTypes reads the drop-down lists and Show fills
 * the result boxes, both finding controls through the names in kLoggerControls. Button clicks end
 * in the virtual methods of the derived class.
 */
#include "demo/demo_form.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>

#include "demo/channel_list.h"
#include "gui/readable_text.h"

namespace korvex::demo {
namespace {

// Gives every entry of a drop-down list the same height.
class FixedItemHeightDelegate : public QStyledItemDelegate {
public:
    FixedItemHeightDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The width stays what the style works out from the entry's text.
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

private:
    int height_;
};

// The size is passed along because a string_view need not end in a null character.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QRect ToQRect(const DesignRect &rect) { return QRect(rect.left, rect.top, rect.width, rect.height); }

double ScreenDotsPerInch() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    // With no screen the design resolution is used, which makes the scale 1.
    return screen ? screen->logicalDotsPerInch() : kDesignPixelsPerInch;
}

}  // namespace

// The resolution is taken once, before any control exists, so font, controls and list entries
// share one scale.
DemoForm::DemoForm(const FormVariant &variant, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), dotsPerInch_(ScreenDotsPerInch()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Text(variant.caption));
    // The platform's standard sans-serif at the design font's pixel height.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Set in pixels, not points, so the text scales by the same factor as the controls around it.
    font.setPixelSize(ScaleDesign(kFontDesignHeight, dotsPerInch_));
    // Must come before CreateControls: the children inherit this font, and the labels measure
    // their text with it.
    setFont(font);
    CreateControls(variant);
    BindComponents();
    SetTabOrder();
    // The lambdas make the virtual call at the time of the click, when the derived object is
    // complete, so its override runs.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    FormCreate();
}

void DemoForm::CreateControls(const FormVariant &variant) {
    for (const ControlDesign &design : kFormControls) {
        // An empty parent name means the form itself. Other parents are looked up among the
        // controls made so far, so a container must stand before its contents in kFormControls.
        QWidget *parent = design.parent.empty() ? this : Component<QWidget>(design.parent);
        const QString text = Text(TextOf(design, variant));
        QWidget *control = nullptr;
        switch (design.kind) {
        case ControlKind::GroupBox: control = new QGroupBox(text, parent); break;
        case ControlKind::Label:
        case ControlKind::PortLabel: control = new QLabel(text, parent); break;
        case ControlKind::PortBox: control = new QLineEdit(text, parent); break;
        case ControlKind::Button: control = new QPushButton(text, parent); break;
        case ControlKind::ChannelList: {
            auto *list = new QComboBox(parent);
            // The list is given as the delegate's parent and so deletes it; setItemDelegate does
            // not take ownership.
            list->setItemDelegate(new FixedItemHeightDelegate(ScaleDesign(kComboItemDesignHeight, dotsPerInch_), list));
            control = list;
            break;
        }
        case ControlKind::ValueBox: {
            auto *box = new QLineEdit(parent);
            box->setReadOnly(true);
            // A read-only box would still take the focus by click or Tab; this keeps it out of
            // both.
            box->setFocusPolicy(Qt::NoFocus);
            gui::KeepResultReadable(*box, gui::ResultBackground::ParentFace);
            control = box;
            break;
        }
        }
        // Component finds controls by this name, so without it neither children nor bindings would
        // find the control.
        control->setObjectName(Text(design.name));
        control->setGeometry(ToQRect(ScaleDesign(DesignRectOf(design, variant), dotsPerInch_)));
        // Labels size themselves to their text, so no caption is ever cut off.
        if (auto *label = qobject_cast<QLabel *>(control)) label->resize(label->size().expandedTo(label->sizeHint()));
    }
}

template <typename Control>
Control *DemoForm::Component(std::string_view name) const {
    // The search goes through all levels, so controls inside group boxes are found from the form.
    // The result is null when no child has both this name and this type.
    return findChild<Control *>(Text(name));
}

void DemoForm::BindComponents() {
    // Takes the pointer by reference and derives the widget class from its type, so each member is
    // looked up as its own class and set in place.
    const auto bind = [this](auto *&component, std::string_view name) {
        component = Component<std::remove_pointer_t<std::remove_reference_t<decltype(component)>>>(name);
    };
    bind(GroupBox1, "GroupBox1"), bind(GroupBox2, "GroupBox2"), bind(GroupBox3, "GroupBox3");
    bind(GroupBox4, "GroupBox4");
    bind(Label1, "Label1"), bind(Label2, "Label2"), bind(Label3, "Label3"), bind(Label4, "Label4");
    bind(Label5, "Label5"), bind(Label6, "Label6"), bind(Label9, "Label9"), bind(Label10, "Label10");
    bind(Label11, "Label11"), bind(Label13, "Label13");
    bind(Edit1, "Edit1"), bind(Edit2, "Edit2"), bind(Edit3, "Edit3"), bind(Edit4, "Edit4"), bind(Edit5, "Edit5");
    bind(Edit6, "Edit6"), bind(Edit7, "Edit7"), bind(Edit8, "Edit8"), bind(Edit9, "Edit9"), bind(Edit10, "Edit10");
    bind(ComboBox1, "ComboBox1"), bind(ComboBox2, "ComboBox2"), bind(ComboBox3, "ComboBox3");
    bind(ComboBox4, "ComboBox4"), bind(ComboBox5, "ComboBox5"), bind(ComboBox6, "ComboBox6");
    bind(Button1, "Button1"), bind(Button2, "Button2"), bind(Button3, "Button3");
}

void DemoForm::SetTabOrder() {
    // Links neighbours in list order: for A, B, C it sets A to B, then B to C. Each call builds on
    // the one before, so the pairs must not be reordered.
    for (std::size_t i = 1; i < kTabOrder.size(); ++i)
        setTabOrder(Component<QWidget>(kTabOrder[i - 1]), Component<QWidget>(kTabOrder[i]));
}

void DemoForm::FormCreate() {
    std::array<QGroupBox *, 4> panels{};
    std::array<DesignRect, 4> rects{};
    for (std::size_t i = 0; i < panels.size(); ++i) {
        panels[i] = Component<QGroupBox>(kPanels[i]);
        const QRect geometry = panels[i]->geometry();
        // These rectangles are already scaled to the screen, so the layout and the window size
        // that follow must not be scaled again.
        rects[i] = {geometry.x(), geometry.y(), geometry.width(), geometry.height()};
    }
    const PanelLayout layout = LayOutPanels(rects);
    for (std::size_t i = 0; i < panels.size(); ++i) panels[i]->setGeometry(ToQRect(layout.panels[i]));
    setFixedSize(layout.clientWidth, layout.clientHeight);

    ComboBox1->clear();
    // Entries go in by channel type code, so an entry's index is its code. The other five lists
    // copy the first and keep that order.
    for (std::string_view text : kChannelListTexts) ComboBox1->addItem(Text(text));
    QStringList channelTexts;
    for (int i = 0; i < ComboBox1->count(); ++i) channelTexts << ComboBox1->itemText(i);
    for (QComboBox *list : {ComboBox2, ComboBox3, ComboBox4, ComboBox5, ComboBox6}) list->addItems(channelTexts);

    // Runs after the lists are filled, because an index can only select an entry that exists.
    for (const LoggerControlNames &logger : kLoggerControls)
        for (std::size_t channel = 0; channel < kDefaultChannelTypes.size(); ++channel)
            Component<QComboBox>(logger.channelTypes[channel])->setCurrentIndex(kDefaultChannelTypes[channel]);
}

// The list index serves directly as the type code; a list without a selection gives -1.
std::array<ValueChannels, 2> DemoForm::SelectedChannelTypes() const {
    std::array<ValueChannels, 2> selected{};
    for (std::size_t logger = 0; logger < kLoggerControls.size(); ++logger)
        for (std::size_t channel = 0; channel < selected[logger].size(); ++channel)
            selected[logger][channel] =
                Component<QComboBox>(kLoggerControls[logger].channelTypes[channel])->currentIndex();
    return selected;
}

void DemoForm::Show(const ReadOutcome &outcome) {
    for (std::size_t logger = 0; logger < outcome.size(); ++logger) {
        // A logger that was not read keeps the texts already in its boxes.
        if (!outcome[logger]) continue;
        const LoggerControlNames &names = kLoggerControls[logger];
        for (std::size_t channel = 0; channel < names.values.size(); ++channel)
            Component<QLineEdit>(names.values[channel])->setText(Text(outcome[logger]->values[channel]));
        Component<QLineEdit>(names.result)->setText(Text(outcome[logger]->result));
    }
}

// Comes from the application's default locale, as UTF-8 text rather than a single char.
std::string DemoForm::DecimalSeparator() { return QLocale().decimalPoint().toStdString(); }

}  // namespace korvex::demo
