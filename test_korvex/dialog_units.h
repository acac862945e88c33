// Dialog templates measure in dialog units: a quarter of the dialog font's
// average character width across, an eighth of its height down.
#pragma once

#include <QFont>
#include <QRect>

struct DialogRect {
    int left;
    int top;
    int width;
    int height;
};

class DialogUnits {
public:
    explicit DialogUnits(const QFont &font);

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(const DialogRect &rect) const;

private:
    int averageCharWidth_;
    int charHeight_;
};
