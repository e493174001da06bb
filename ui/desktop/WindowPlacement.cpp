/*
 * Keeps a window's position in an INI file between runs. restore() moves the window only after
 * isReachable() has checked the stored position against the screens present now; whenever it
 * returns false, the window has not been moved.
 */
#include "ui/desktop/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>
#include <utility>

namespace {

const QString positionKey = QStringLiteral("MainWindow/position");

// The part of the title bar that must stay on a screen to grab the window by it.
constexpr int titleBarHeight = 24;
constexpr int grabWidth = 64;

} // namespace

WindowPlacement::WindowPlacement(QString settingsPath)
    : m_path(std::move(settingsPath))
{}

QString WindowPlacement::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kavren/window.conf");
}

void WindowPlacement::save(const QWidget& window) const
{
    if (m_path.isEmpty())
        return;
    QSettings settings(m_path, QSettings::IniFormat);
    settings.setValue(positionKey, window.pos());
}

bool WindowPlacement::restore(QWidget& window) const
{
    if (m_path.isEmpty())
        return false;
    const QSettings settings(m_path, QSettings::IniFormat);
    const QVariant stored = settings.value(positionKey);
    // A missing key yields an invalid variant, which ends here too.
    if (!stored.canConvert<QPoint>())
        return false;
    const QPoint position = stored.toPoint();
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens << screen->availableGeometry();
    // Only the position is stored, so the window needs its final size before this check.
    if (!isReachable(QRect(position, window.frameGeometry().size()), screens))
        return false;
    window.move(position);
    return true;
}

bool WindowPlacement::isReachable(const QRect& frame, const QList<QRect>& screens)
{
    const QRect titleBar(frame.topLeft(), QSize(frame.width(), titleBarHeight));
    for (const QRect& screen : screens) {
        const QRect onScreen = titleBar.intersected(screen);
        // Each screen is judged alone. With a screen starting at x 0, a frame 400 wide passes at x
        // -336 (64 visible) but not at -340 (60 visible).
        if (onScreen.width() >= qMin(grabWidth, frame.width()) && onScreen.height() >= titleBarHeight / 2)
            return true;
    }
    return false;
}
