/*
 * Turns an Image value into something to draw along two paths. imageIcon wraps the program's own
 * SVG in an icon engine that draws on request, while imagePixmap renders once for a given size and
 * density and prefers the desktop theme's symbol where sourceOf names one. Both SVG paths, and the
 * hand cursor, load the resource anew for each drawing, so no renderer or pixmap is kept here. An
 * SVG that cannot be loaded gives a transparent picture, not an error.
 */
#include "ui/controls/Images.h"

#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <utility>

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
    case Image::CallSymbol:
        return {"", ":/images/call.svg"};
    case Image::HangupSymbol:
        return {"", ":/images/hangup.svg"};
    case Image::ClearSymbol:
        return {"", ":/images/clear.svg"};
    case Image::LockSymbol:
        return {"", ":/images/lock.svg"};
    case Image::TrayOffline:
        return {"", ":/images/tray-offline.svg"};
    case Image::TrayCall:
        return {"", ":/images/tray-call.svg"};
    }
    return {"", ""};
}

QPixmap renderSvg(const QString& resource, QSize size, qreal devicePixelRatio)
{
    // Rounded up so that a fractional density never makes the pixmap too small: 25 logical pixels
    // at 1.5 are 37.5, hence 38 device pixels.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    QPixmap pixmap(pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    // Set after the drawing, so the painter above works in plain device pixels; from here on the
    // pixmap measures itself in logical pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// Draws the vector source at whatever size and density the icon is asked for.
class SvgIconEngine : public QIconEngine
{
public:
    explicit SvgIconEngine(QString resource)
        : m_resource(std::move(resource))
    {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QSvgRenderer renderer(m_resource);
        if (!renderer.isValid())
            return;
        // The painter belongs to the caller, so the hint and the opacity must not outlast this
        // drawing.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (mode == QIcon::Disabled)
            painter->setOpacity(disabledOpacity);
        renderer.render(painter, QRectF(rect));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return render(size, mode, state);
    }

    // QIcon asks with the size in device pixels already and marks the density itself.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override
    {
        return render(size, mode, state);
    }

    // A vector source can fill any size, so the request is never reduced.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    // The resource path is the engine's whole state, so a copy needs nothing else; the caller owns
    // the new engine.
    QIconEngine* clone() const override { return new SvgIconEngine(m_resource); }

    QString key() const override { return QStringLiteral("KavrenSvg"); }

private:
    static constexpr qreal disabledOpacity = 0.35;

    // Serves both pixmap methods by calling paint on a transparent pixmap, so a disabled icon is
    // dimmed the same way whether it is painted directly or fetched as a pixmap. The size is taken
    // as device pixels and no density is set on the result.
    QPixmap render(const QSize& pixels, QIcon::Mode mode, QIcon::State state)
    {
        QPixmap pixmap(pixels);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), pixels), mode, state);
        return pixmap;
    }

    QString m_resource;
};

} // namespace

QIcon imageIcon(Image image)
{
    // QIcon owns the engine.
    return QIcon(new SvgIconEngine(QString::fromLatin1(sourceOf(image).resource)));
}

QPixmap imagePixmap(Image image, QSize size, qreal devicePixelRatio)
{
    const ImageSource source = sourceOf(image);
    // An entry without a theme name skips the lookup and uses the program's own drawing; a named
    // symbol does so only when the desktop theme lacks it.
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
    // The hot spot belongs to the drawing in hand.svg and must change with it if the finger tip
    // moves.
    return QCursor(hand, 5, 0);
}
