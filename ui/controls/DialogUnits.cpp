/*
 * Measures the font once on construction and then turns dialog units into whole pixels, rounding
 * each value by itself.
 */
#include "ui/controls/DialogUnits.h"

#include <QFontMetricsF>
#include <cmath>

namespace {

// The average width of the Latin letters, the usual measure for dialog units.
double averageCharWidth(const QFontMetricsF& metrics)
{
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return metrics.horizontalAdvance(letters) / letters.size();
}

} // namespace

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetricsF metrics(font);
    m_charWidth = averageCharWidth(metrics);
    m_charHeight = metrics.height();
}

int DialogUnits::x(int units) const
{
    // With an average width of 7 pixels, 50 units give 87.5, which lround takes to 88.
    return static_cast<int>(std::lround(units * m_charWidth / 4.0));
}

int DialogUnits::y(int units) const
{
    return static_cast<int>(std::lround(units * m_charHeight / 8.0));
}

QRect DialogUnits::rect(int left, int top, int width, int height) const
{
    // Position and size are rounded separately, so the right edge can lie a pixel away from x(left
    // + width).
    return {x(left), y(top), x(width), y(height)};
}

QSize DialogUnits::size(int width, int height) const
{
    return {x(width), y(height)};
}
