/*
 * Turns an image id into a pixmap for a logical size and a screen scale. sourceOf() maps the id to
 * a theme icon name and a built-in SVG; imagePixmap() takes the theme's icon if the desktop has it
 * and otherwise lets renderSvg() draw the SVG, which handCursor() also uses directly.
 */
#include "ui/Images.h"

#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace {

struct ImageSource
{
    const char* themeName; // empty for the brand artwork, which is always our own
    const char* resource;
};

ImageSource sourceOf(Image image)
{
    switch (image) {
    case Image::Banner:
        return {"", ":/images/banner.svg"};
    case Image::DarkBanner:
        return {"", ":/images/banner-dark.svg"};
    case Image::Logo:
        return {"", ":/images/logo.svg"};
    case Image::ErrorSymbol:
        return {"dialog-error", ":/images/error.svg"};
    case Image::QuestionSymbol:
        return {"dialog-question", ":/images/question.svg"};
    case Image::WarningSymbol:
        return {"dialog-warning", ":/images/warning.svg"};
    case Image::Microphone:
        return {"audio-input-microphone", ":/images/microphone.svg"};
    case Image::Speaker:
        return {"audio-speakers", ":/images/speaker.svg"};
    }
    return {"", ""};
}

QPixmap renderSvg(const QString& resource, QSize size, qreal devicePixelRatio)
{
    // Rounds up so that no fraction of a pixel is cut off: 15 logical pixels at a ratio of 1.25
    // give 18.75, hence 19.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    QPixmap pixmap(pixels);
    // A new pixmap holds undefined pixels; cleared first, it stays transparent where the SVG draws
    // nothing or cannot be loaded.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    // Set after painting, so that the drawing covers the raw pixels; from here on the pixmap
    // counts as its logical size.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace

QPixmap imagePixmap(Image image, QSize size, qreal devicePixelRatio)
{
    const ImageSource source = sourceOf(image);
    if (*source.themeName && QIcon::hasThemeIcon(QString::fromLatin1(source.themeName))) {
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(source.themeName));
        return themed.pixmap(size, devicePixelRatio);
    }
    return renderSvg(QString::fromLatin1(source.resource), size, devicePixelRatio);
}

QCursor handCursor(qreal devicePixelRatio)
{
    // 32 x 32 logical pixels with the hot spot on the finger tip.
    const QPixmap hand = renderSvg(QStringLiteral(":/images/hand.svg"), QSize(32, 32), devicePixelRatio);
    return QCursor(hand, 5, 0);
}
