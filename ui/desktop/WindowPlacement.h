#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

class QWidget;

// Remembers where the customer left the main window (its position, never its size: the window
// has a fixed size) and puts it there at the next start, as long as its title bar would still be
// on a screen that is connected now. Otherwise the window manager places it as usual.
class WindowPlacement
{
public:
    // An empty path remembers nothing (tests).
    explicit WindowPlacement(QString settingsPath = {});

    // $XDG_CONFIG_HOME/kavren/window.conf (~/.config when the variable is not set).
    static QString defaultPath();

    void save(const QWidget& window) const;
    // True when the window was moved to the remembered place.
    bool restore(QWidget& window) const;

    // Whether a frame at `frame` could be grabbed by its title bar on one of `screens`
    // (their available areas): enough of its top strip lies on one of them.
    static bool isReachable(const QRect& frame, const QList<QRect>& screens);

private:
    QString m_path;
};
