/*
 * Holds the form's arithmetic and table lookups, apart from the widgets that use them. Sizes are
 * scaled first and the panels arranged afterwards, since LayOutPanels expects screen pixels. What
 * differs between the programs comes in through FormVariant, while the shared design table stays
 * unchanged.
 */
#include "demo/form_design.h"

#include <cmath>

namespace korvex::demo {

int ScaleDesign(int designPixels, double dotsPerInch) {
    // At 96 dots per inch, 50 design pixels become 40.
    return static_cast<int>(std::lround(designPixels * dotsPerInch / kDesignPixelsPerInch));
}

DesignRect ScaleDesign(const DesignRect &rect, double dotsPerInch) {
    return {ScaleDesign(rect.left, dotsPerInch), ScaleDesign(rect.top, dotsPerInch),
            ScaleDesign(rect.width, dotsPerInch), ScaleDesign(rect.height, dotsPerInch)};
}

std::optional<std::size_t> FindControl(std::string_view name) {
    for (std::size_t i = 0; i < kFormControls.size(); ++i)
        if (kFormControls[i].name == name) return i;
    return std::nullopt;
}

std::size_t PanelIndex(std::string_view panel) {
    std::size_t index = 0;
    while (index < kPanels.size() && kPanels[index] != panel) ++index;
    // An unknown name gives kPanels.size(), so check the result before using it as an index.
    return index;
}

DesignRect DesignRectOf(const ControlDesign &control, const FormVariant &variant) {
    // A copy, so the variant's width never reaches the shared table.
    DesignRect rect = control.rect;
    if (control.kind == ControlKind::PortLabel) rect.width = variant.portLabelDesignWidth;
    return rect;
}

std::string_view TextOf(const ControlDesign &control, const FormVariant &variant) {
    switch (control.kind) {
    case ControlKind::PortLabel: return variant.portLabelText;
    case ControlKind::PortBox: return variant.initialPortText;
    default: return control.text;
    }
}

// Places the panels two by two, keeping their sizes and replacing their positions. With a gap g
// and upper panels 200 and 150 wide, the second starts at 200 + 2g and the client area is 350 + 3g
// wide.
PanelLayout LayOutPanels(const std::array<DesignRect, 4> &scaledPanels) {
    PanelLayout layout{scaledPanels, 0, 0};
    // These names refer to the panels inside the result, so assigning to them fills it in.
    auto &[box1, box2, box3, box4] = layout.panels;
    box1.left = kPanelGap;
    box1.top = kPanelGap;
    box2.left = box1.left + box1.width + kPanelGap;
    box2.top = box1.top;
    box3.left = box1.left;
    box3.top = box1.top + box1.height + kPanelGap;
    box4.left = box3.left + box3.width + kPanelGap;
    box4.top = box3.top;
    // Only the second and third panels set the window size, so the fourth must reach no further
    // right or down than they do.
    layout.clientWidth = box2.left + box2.width + kPanelGap;
    layout.clientHeight = box3.top + box3.height + kPanelGap;
    return layout;
}

}  // namespace korvex::demo
