/*
 * Tests the tray icon's controller without a real tray. The controller only emits requests; the
 * fixture connects them to a plain window, as a main window would, so that activations show as
 * window states. The second test follows the menu actions, and the tip and icon through the three
 * states.
 */
#include "ui/desktop/TrayController.h"

#include "app/LanguageEntry.h"
#include "app/VoipLangText.h"

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

class TrayControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tips are compared with English literals below, so the language must match. at()
        // throws if the list is shorter than three.
        texts.init(makeLanguageList().at(2)); // English
        tray = std::make_unique<TrayController>(window, texts);
        // showNormal() both shows a hidden window and ends the minimised state, so one handler
        // serves both cases.
        QObject::connect(tray.get(), &TrayController::restoreRequested, &window, [this] {
            window.showNormal();
            window.raise();
        });
        QObject::connect(tray.get(), &TrayController::hideRequested, &window, &QWidget::hide);
    }

    // Declared before tray, so the controller is destroyed while its window and texts still exist.
    QWidget window;
    VoipLangText texts;
    std::unique_ptr<TrayController> tray;
};

} // namespace

// A click (the only activation StatusNotifierItem trays report) and a double click both bring a
// hidden or minimised window back; a click on a window in sight sends it to the tray.
TEST_F(TrayControllerTest, ClickAndDoubleClickRestoreAClickOnAShownWindowHidesIt)
{
    const struct
    {
        const char* before;
        QSystemTrayIcon::ActivationReason reason;
        bool shownAfter;
    } cases[] = {
        {"hidden", QSystemTrayIcon::Trigger, true},      {"hidden", QSystemTrayIcon::DoubleClick, true},
        {"minimised", QSystemTrayIcon::Trigger, true},   {"minimised", QSystemTrayIcon::DoubleClick, true},
        {"shown", QSystemTrayIcon::Trigger, false},      {"shown", QSystemTrayIcon::DoubleClick, true},
        {"hidden", QSystemTrayIcon::MiddleClick, false}, {"hidden", QSystemTrayIcon::Context, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " " + std::to_string(int(c.reason)));
        const QString before = QString::fromLatin1(c.before);
        // Undoes what the previous case left behind; a window already in its normal state is the
        // "shown" case.
        window.showNormal();
        if (before == u"hidden")
            window.hide();
        else if (before == u"minimised")
            window.showMinimized();
        tray->activate(c.reason);
        // A minimised window still counts as visible in Qt, so both conditions are needed to say
        // that it is in sight.
        EXPECT_EQ(window.isVisible() && !window.isMinimized(), c.shownAfter);
    }
}

TEST_F(TrayControllerTest, TheMenuOpensAndQuitsAndTheTipFollowsTheState)
{
    QSignalSpy restore(tray.get(), &TrayController::restoreRequested);
    QSignalSpy quit(tray.get(), &TrayController::quitRequested);
    EXPECT_EQ(tray->openAction()->text(), texts.getText("IDS_TRAY_OPEN"));
    EXPECT_EQ(tray->quitAction()->text(), texts.getText("IDS_TRAY_QUIT"));
    tray->openAction()->trigger();
    EXPECT_EQ(restore.size(), 1);
    tray->quitAction()->trigger();
    // wait() only notices a signal emitted while it runs, so a quit sent directly from trigger()
    // would fail here.
    EXPECT_TRUE(quit.wait(1000)); // queued, away from the menu's own handling
    EXPECT_EQ(quit.size(), 1);

    EXPECT_EQ(tray->toolTip(), QStringLiteral("RudeZudiz\nNot registered"));
    // QIcon has no comparison, so the icons are rendered at one size and compared by their pixels.
    const QImage offline = tray->icon().pixmap(32, 32).toImage();
    tray->setState(TrayController::State::Registered);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("RudeZudiz\nRegistered"));
    const QImage registered = tray->icon().pixmap(32, 32).toImage();
    tray->setState(TrayController::State::InCall);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("RudeZudiz\nIn a call"));
    const QImage inCall = tray->icon().pixmap(32, 32).toImage();
    EXPECT_NE(offline, registered);
    EXPECT_NE(registered, inCall);
    EXPECT_NE(offline, inCall);
    // The offscreen platform has no tray: nothing is shown, the window minimises normally.
    EXPECT_FALSE(tray->show());
    EXPECT_FALSE(tray->isShown());
}
