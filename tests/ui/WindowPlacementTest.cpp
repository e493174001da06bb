#include "ui/desktop/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

// A frame is put back only where its title bar can still be grabbed on a connected screen.
TEST(WindowPlacement, OnlyAReachableTitleBarCounts)
{
    const QList<QRect> twoScreens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)};
    const QSize frame(320, 640);
    const struct
    {
        QPoint topLeft;
        bool reachable;
    } cases[] = {
        {{100, 100}, true},   // on the first screen
        {{3000, 200}, true},  // on the second
        {{1800, 50}, true},   // across both
        {{1900, 1200}, true}, // title bar on the taller second screen, bottom off-screen
        {{100, 1070}, false}, // title bar below the first screen's edge
        {{-300, 100}, false}, // all but 20 pixels off to the left
        {{-250, 100}, true},  // 70 pixels left to grab
        {{100, -30}, false},  // title bar above the top
        {{5000, 100}, false}, // a screen that was unplugged
        {{-100000, -100000}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.topLeft.x()) + "," + std::to_string(c.topLeft.y()));
        EXPECT_EQ(WindowPlacement::isReachable(QRect(c.topLeft, frame), twoScreens), c.reachable);
    }
    EXPECT_FALSE(WindowPlacement::isReachable(QRect(QPoint(10, 10), frame), {}));
}

TEST(WindowPlacement, ThePositionComesBackOnAVisibleScreenOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("kavren/window.conf"));
    const WindowPlacement placement(file);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

    QWidget window;
    window.setFixedSize(200, 300);
    window.move(screen.topLeft() + QPoint(40, 50));
    placement.save(window);

    QWidget next;
    next.setFixedSize(200, 300);
    EXPECT_TRUE(placement.restore(next));
    EXPECT_EQ(next.pos(), screen.topLeft() + QPoint(40, 50));
    EXPECT_EQ(next.size(), QSize(200, 300));

    // Left on a screen that is gone: the window manager places it.
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("MainWindow/position"), screen.bottomRight() + QPoint(500, 500));
    }
    QWidget lost;
    lost.move(7, 9);
    EXPECT_FALSE(placement.restore(lost));
    EXPECT_EQ(lost.pos(), QPoint(7, 9));

    // Garbage in the file, or nothing to remember with: nothing moves.
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("MainWindow/position"), QStringLiteral("rm -rf"));
    }
    EXPECT_FALSE(placement.restore(lost));
    EXPECT_FALSE(WindowPlacement().restore(lost));
    EXPECT_EQ(lost.pos(), QPoint(7, 9));
}
