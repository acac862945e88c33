// The demo window as the form designer laid it out: every control with its
// name, kind, parent panel, design rectangle (pixels at 120 per inch) and
// text, in creation order. The Qt and the Win32 window are both built from it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace korvex::demo {

inline constexpr int kDesignPixelsPerInch = 120;
inline constexpr int kFontDesignHeight = 13;
inline constexpr int kComboItemDesignHeight = 16;
inline constexpr int kPanelGap = 2;  // screen pixels between the panels, not scaled

// A control's place and size in its parent, in design pixels (or, once
// scaled, in screen pixels).
struct DesignRect {
    int left;
    int top;
    int width;
    int height;
};

// Design pixels on a screen of `dotsPerInch` logical pixels per inch.
int ScaleDesign(int designPixels, double dotsPerInch);
DesignRect ScaleDesign(const DesignRect &rect, double dotsPerInch);

enum class ControlKind {
    GroupBox,
    Label,
    PortLabel,    // text and width from the program's variant
    PortBox,      // port name or number of a logger; initial text from the variant
    Button,
    ChannelList,  // drop-down list of the channel types, selection only
    ValueBox,     // read-only, no tab stop, the parent's colour: reads like a label
};

struct ControlDesign {
    std::string_view name;
    ControlKind kind;
    std::string_view parent;  // a group box, or empty for the form
    DesignRect rect;
    std::string_view text;
};

// What tells the two programs' windows apart.
struct FormVariant {
    std::string_view caption;
    std::string_view portLabelText;  // Label2 and Label9
    int portLabelDesignWidth;
    std::string_view initialPortText;  // Edit1 and Edit2
};

// Its size is counted from the rows, so that no empty control pads it.
inline constexpr auto kFormControls = std::to_array<ControlDesign>({
    {"GroupBox1", ControlKind::GroupBox, "", {0, 0, 380, 185}, "VELQ 1"},
    {"Label2", ControlKind::PortLabel, "GroupBox1", {16, 32, 51, 16}, ""},
    {"Edit1", ControlKind::PortBox, "GroupBox1", {88, 32, 137, 24}, ""},
    {"Button1", ControlKind::Button, "GroupBox1", {240, 32, 75, 25}, "Open"},
    {"Label3", ControlKind::Label, "GroupBox1", {16, 80, 59, 16}, "Channel 1"},
    {"ComboBox1", ControlKind::ChannelList, "GroupBox1", {88, 80, 137, 24}, ""},
    {"Edit3", ControlKind::ValueBox, "GroupBox1", {240, 80, 121, 24}, ""},
    {"Label4", ControlKind::Label, "GroupBox1", {16, 112, 59, 16}, "Channel 2"},
    {"ComboBox2", ControlKind::ChannelList, "GroupBox1", {88, 112, 137, 24}, ""},
    {"Edit4", ControlKind::ValueBox, "GroupBox1", {240, 112, 121, 24}, ""},
    {"Label6", ControlKind::Label, "GroupBox1", {16, 144, 59, 16}, "Channel 3"},
    {"ComboBox3", ControlKind::ChannelList, "GroupBox1", {88, 144, 137, 24}, ""},
    {"Edit5", ControlKind::ValueBox, "GroupBox1", {240, 144, 121, 24}, ""},

    {"GroupBox2", ControlKind::GroupBox, "", {392, 8, 380, 185}, "VELQ 2"},
    {"Label9", ControlKind::PortLabel, "GroupBox2", {16, 32, 51, 16}, ""},
    {"Edit2", ControlKind::PortBox, "GroupBox2", {88, 32, 137, 24}, ""},
    {"Button2", ControlKind::Button, "GroupBox2", {240, 32, 75, 25}, "Open"},
    {"Label10", ControlKind::Label, "GroupBox2", {16, 80, 59, 16}, "Channel 1"},
    {"ComboBox4", ControlKind::ChannelList, "GroupBox2", {88, 80, 137, 24}, ""},
    {"Edit6", ControlKind::ValueBox, "GroupBox2", {240, 80, 121, 24}, ""},
    {"Label11", ControlKind::Label, "GroupBox2", {16, 112, 59, 16}, "Channel 2"},
    {"ComboBox5", ControlKind::ChannelList, "GroupBox2", {88, 112, 137, 24}, ""},
    {"Edit7", ControlKind::ValueBox, "GroupBox2", {240, 112, 121, 24}, ""},
    {"Label13", ControlKind::Label, "GroupBox2", {16, 144, 59, 16}, "Channel 3"},
    {"ComboBox6", ControlKind::ChannelList, "GroupBox2", {88, 144, 137, 24}, ""},
    {"Edit8", ControlKind::ValueBox, "GroupBox2", {240, 144, 121, 24}, ""},

    {"GroupBox3", ControlKind::GroupBox, "", {0, 200, 380, 105}, "Online"},
    {"Button3", ControlKind::Button, "GroupBox3", {88, 40, 137, 33}, "Read"},

    {"GroupBox4", ControlKind::GroupBox, "", {392, 200, 380, 105}, "Result of DLL function"},
    {"Label1", ControlKind::Label, "GroupBox4", {24, 32, 40, 16}, "VELQ 1"},
    {"Edit9", ControlKind::ValueBox, "GroupBox4", {88, 32, 121, 24}, ""},
    {"Label5", ControlKind::Label, "GroupBox4", {24, 64, 40, 16}, "VELQ 2"},
    {"Edit10", ControlKind::ValueBox, "GroupBox4", {88, 64, 121, 24}, ""},
});

// Tab order inside the panels: port box, Open, the three lists; then Read.
inline constexpr std::array<std::string_view, 11> kTabOrder{
    "Edit1", "Button1", "ComboBox1", "ComboBox2", "ComboBox3", "Edit2",
    "Button2", "ComboBox4", "ComboBox5", "ComboBox6", "Button3"};

// The controls that show one logger's reading, by name.
struct LoggerControlNames {
    std::array<std::string_view, 3> channelTypes;
    std::array<std::string_view, 3> values;
    std::string_view result;
    std::string_view portBox;
};
inline constexpr std::array<LoggerControlNames, 2> kLoggerControls{{
    {{"ComboBox1", "ComboBox2", "ComboBox3"}, {"Edit3", "Edit4", "Edit5"}, "Edit9", "Edit1"},
    {{"ComboBox4", "ComboBox5", "ComboBox6"}, {"Edit6", "Edit7", "Edit8"}, "Edit10", "Edit2"},
}};

// The control's entry, or none for a name that is not on the form.
std::optional<std::size_t> FindControl(std::string_view name);

// The design rectangle and text of a control, with the variant's port label and port text.
DesignRect DesignRectOf(const ControlDesign &control, const FormVariant &variant);
std::string_view TextOf(const ControlDesign &control, const FormVariant &variant);

// The four panels in FormCreate's order.
inline constexpr std::array<std::string_view, 4> kPanels{"GroupBox1", "GroupBox2", "GroupBox3", "GroupBox4"};
std::size_t PanelIndex(std::string_view panel);

// Where FormCreate puts the four panels (given their scaled rectangles) with
// gaps of kPanelGap screen pixels, and the client size that follows.
struct PanelLayout {
    std::array<DesignRect, 4> panels;  // GroupBox1..4
    int clientWidth;
    int clientHeight;
};
PanelLayout LayOutPanels(const std::array<DesignRect, 4> &scaledPanels);

}  // namespace korvex::demo
