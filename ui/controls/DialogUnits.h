#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// The dialogs are laid out in dialog units, so that they keep their proportions for any font and
// scale: a horizontal unit is a quarter of the font's average character width, a vertical unit
// an eighth of its height.
class DialogUnits
{
public:
    explicit DialogUnits(const QFont& font);

    int x(int units) const;
    int y(int units) const;
    QRect rect(int left, int top, int width, int height) const;
    // A box given in units, for boxes a dialog names once and places again later.
    QRect rect(const QRect& units) const { return rect(units.x(), units.y(), units.width(), units.height()); }
    QSize size(int width, int height) const;

private:
    double m_charWidth;
    double m_charHeight;
};
