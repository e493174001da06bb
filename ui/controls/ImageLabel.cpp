/*
 * Paints one picture over the widget's whole area and lets mouse events through to what lies
 * beneath.
 */
#include "ui/controls/ImageLabel.h"

#include <QPainter>

ImageLabel::ImageLabel(Image image, QWidget* parent)
    : QWidget(parent)
    , m_icon(imageIcon(image))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_icon.paint(&painter, rect());
}
