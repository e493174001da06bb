#pragma once

#include <QColor>
#include <QLabel>

// A static text with its own text colour, background colour and an optional sunken border, in
// the desktop's default font; what it is given is shown as text, never read as markup. The main
// window shows its status line in one, the incoming-call window its caller.
class CLabel : public QLabel
{
    Q_OBJECT

public:
    explicit CLabel(QWidget* parent = nullptr);

    // Takes effect at once.
    void setTextColor(const QColor& colour);
    void setBkColor(const QColor& colour);
    void setBorder();

    QColor textColor() const;
    QColor bkColor() const;
};
