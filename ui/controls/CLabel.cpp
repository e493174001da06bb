/*
 * Keeps both colours in the widget's own palette, with no fields beside it: a setter copies the
 * palette, changes one role and puts it back, so the other colour survives, and a getter reads the
 * same role.
 */
#include "ui/controls/CLabel.h"

#include <QApplication>

CLabel::CLabel(QWidget* parent)
    : QLabel(parent)
{
    // What it shows comes partly from outside (a caller's display name): text, never markup.
    setTextFormat(Qt::PlainText);
    setFont(QApplication::font());
    // A child widget does not fill its background by default; without this line setBkColor() would
    // show nothing.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::WindowText));
    colours.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    setPalette(colours);
}

void CLabel::setTextColor(const QColor& colour)
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colour);
    setPalette(colours);
}

void CLabel::setBkColor(const QColor& colour)
{
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colour);
    setPalette(colours);
}

void CLabel::setBorder()
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

QColor CLabel::textColor() const
{
    return palette().color(QPalette::WindowText);
}

QColor CLabel::bkColor() const
{
    return palette().color(QPalette::Window);
}
