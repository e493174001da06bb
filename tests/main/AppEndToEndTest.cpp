#include "main/CRudeZudizApp.h"
#include "support/ModalAnswers.h"
#include "support/OperatorWorld.h"
#include "support/SecretServiceSession.h"
#include "ui/windows/CLoginDlg.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// The program's whole life in this process: start-up lines, the login dialog with a PIN typed
// in, the main window registered, the quit question, the end.
class AppEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = CRudeZudizApp::instance();
        ASSERT_NE(app, nullptr);
        world = std::make_unique<OperatorWorld>(QStringLiteral(KAVREN_OPERATOR_SIM));
        ASSERT_TRUE(world->isReady()) << world->problems().toStdString();
        app->config.setServiceBaseUrl(world->simUrl());
        app->mainWindowOptions.engine.startProbe = false;
        ASSERT_TRUE(placementDir.isValid());
        app->mainWindowOptions.placementFile = placementDir.filePath(QStringLiteral("window.conf"));
    }
    void TearDown() override { world.reset(); }

    static QByteArray logBytes()
    {
        QFile log(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/kavren/pjsip.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    CRudeZudizApp* app = nullptr;
    std::unique_ptr<OperatorWorld> world;
    QTemporaryDir placementDir;
};

TEST_F(AppEndToEndTest, LogsInOpensTheRegisteredMainWindowAndQuitsOnYes)
{
    ModalAnswers modals;
    QByteArray logAtMainWindow;
    modals.handle([&](QDialog& login) {
        login.findChild<QLineEdit*>(QStringLiteral("pinEdit"))
            ->setText(QString::fromLatin1(OperatorWorld::pin));
        QTest::mouseClick(login.findChild<QPushButton*>(QStringLiteral("loginButton")), Qt::LeftButton);
        // The service answers on the account worker; the dialog ends when the answer comes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return login.result() == QDialog::Accepted; }, 20000));
        return login.result();
    });
    modals.handle([&](QDialog& window) {
        EXPECT_EQ(window.objectName(), QStringLiteral("mainWindow"));
        window.show();
        EXPECT_TRUE(app->singleInstance.isListening());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.findChild<QPushButton*>(QStringLiteral("callButton"))->isEnabled(); },
            10000));
        // The link the program was started with waits in the number box, not called.
        EXPECT_EQ(window.findChild<QComboBox*>(QStringLiteral("numberBox"))->currentText(),
                  QStringLiteral("+4205000"));
        logAtMainWindow = logBytes();
        // The quit question, answered Yes, ends the window.
        modals.answer(QDialog::Accepted);
        window.close();
        EXPECT_FALSE(window.isVisible());
        return window.result();
    });
    app->startNumber = QStringLiteral("+4205000");
    EXPECT_FALSE(app->InitInstance());
    app->startNumber.clear();
    EXPECT_EQ(modals.seen().size(), 3u);
    // Where the window was is remembered for the next start.
    EXPECT_TRUE(QFile::exists(app->mainWindowOptions.placementFile));
    EXPECT_EQ(modals.seen(2).text, app->langText.getText("IDS_QUIT_APP"));
    EXPECT_FALSE(app->singleInstance.isListening());

    // The first lines: the log's own, the version, the system, an empty line, the mixers.
    const QList<QByteArray> lines = logAtMainWindow.split('\n');
    ASSERT_GT(lines.size(), 5);
    EXPECT_TRUE(lines[0].contains("Logfile '")) << lines[0].constData();
    EXPECT_TRUE(lines[1].contains("RudeZudiz started, version 1.2.25")) << lines[1].constData();
    EXPECT_EQ(lines[3].trimmed(), QByteArray());
    EXPECT_TRUE(logAtMainWindow.contains("OnInitDialog OK"));
}

// Started at the desktop's login before the network is up: with the PIN stored, the program
// waits at its login dialog until the service can be reached, then logs in and registers
// without a click. The contacts' names reach the log in UTF-8.
TEST_F(AppEndToEndTest, AStoredPinWaitsForTheServiceAndLogsInWithoutAClick)
{
    const SecretServiceSession keyring;
    ASSERT_TRUE(keyring.isReady());
    app->config.storePin(QString::fromLatin1(OperatorWorld::pin));
    world->stopSimulator();
    app->loginOptions.autoLoginDelay = std::chrono::milliseconds(50);
    app->loginOptions.firstRetry = std::chrono::milliseconds(100);
    app->loginOptions.longestRetry = std::chrono::milliseconds(400);
    app->loginOptions.useNetworkInformation = false;

    ModalAnswers modals;
    bool waited = false;
    modals.handle([&](QDialog& dialog) {
        auto* login = qobject_cast<CLoginDlg*>(&dialog);
        EXPECT_NE(login, nullptr);
        if (!login)
            return static_cast<int>(QDialog::Rejected);
        // The service comes a while after the dialog found it missing.
        QTimer::singleShot(0, login, [&, login] {
            waited = QTest::qWaitFor([&] { return login->isWaitingForNetwork(); }, 10000);
            QTest::qWait(300); // the time is the test: a few tries that find nobody
            EXPECT_TRUE(login->isVisible());
            EXPECT_TRUE(world->restartSimulator());
        });
        return login->exec();
    });
    modals.handle([&](QDialog& window) {
        window.show();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return window.findChild<QPushButton*>(QStringLiteral("callButton"))->isEnabled(); },
            10000));
        const QByteArray log = logBytes();
        EXPECT_TRUE(log.contains(QStringLiteral("Kancelář;Žofie Nováková\r\n").toUtf8())) << log.constData();
        modals.answer(QDialog::Accepted);
        window.close();
        return window.result();
    });
    EXPECT_FALSE(app->InitInstance());
    app->loginOptions = {};
    EXPECT_TRUE(waited);
    EXPECT_EQ(modals.seen().size(), 3u);
}
