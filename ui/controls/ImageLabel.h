#pragma once

#include "ui/controls/Images.h"

#include <QIcon>
#include <QWidget>

// A picture of the program drawn afresh at every paint for the pixel density of the screen the
// window is on now, so it stays sharp when the window moves to a 2x screen.
class ImageLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ImageLabel(Image image, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_icon;
};
