// The demo as a customer meets it, with the program in this process: the demo's operator stack
// started headless by its own script, the login dialog with the demo PIN typed, a call to the
// echo number from the main window, the tone spoken into the microphone heard again on the
// speaker, the hang-up, the quit, and nothing of the stack left running.

#include "engine/CallState.h"
#include "main/CRudeZudizApp.h"
#include "support/EnvironmentOverride.h"
#include "support/ModalAnswers.h"
#include "support/TestWorld.h"
#include "support/ToneProbe.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr const char* demoPin = "1234567890"; // the first account of the demo data
constexpr const char* echoNumber = "5000";
constexpr double toneFrequency = 1000;

struct Hearing
{
    double share = 0;
    double rms = 0;
};

Hearing hear(const QByteArray& samples, double frequency)
{
    return {ToneProbe::toneShare(samples, frequency), ToneProbe::rms(samples)};
}

} // namespace

class DemoCallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = CRudeZudizApp::instance();
        ASSERT_NE(app, nullptr);
        world = std::make_unique<TestWorld>(TestWorld::Plan().demoStack(
            {QStringLiteral(KAVREN_OPERATOR_SIM_SCRIPT), QStringLiteral(KAVREN_BUILD_DIR),
             QStringLiteral(KAVREN_DEMO_DATA)}));
        stack = &world->demoStack();
        ASSERT_TRUE(world->isReady()) << world->problems().toStdString();
        app->config.setServiceBaseUrl(stack->serviceUrl());
        app->mainWindowOptions.engine.startProbe = false;
    }
    void TearDown() override
    {
        if (stack) {
            const std::vector<qint64> survivors = stack->stopAndListSurvivors();
            EXPECT_TRUE(survivors.empty())
                << survivors.size() << " process(es) of the stack outlived it, e.g. "
                << (survivors.empty() ? 0 : survivors.front());
        }
        world.reset();
    }

    // Polls until the test number has printed `text`, letting the window's events run.
    bool waitForPeer(const char* text, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return stack->peerLog(QString::fromLatin1(echoNumber)).contains(text); },
                               timeoutMs);
    }

    CRudeZudizApp* app = nullptr;
    std::unique_ptr<TestWorld> world;
    DemoStack* stack = nullptr;
};

TEST_F(DemoCallTest, LogsInCallsTheEchoNumberAndHearsTheToneBack)
{
    // The program uses the stack's sound server, as the demo gives it.
    const EnvironmentOverride sound("PULSE_SERVER", stack->pulseServer());
    ModalAnswers modals;
    Hearing quiet;
    Hearing echoed;
    modals.handle([&](QDialog& login) {
        EXPECT_EQ(login.objectName(), QStringLiteral("loginDialog"));
        login.show();
        auto* pinEdit = login.findChild<QLineEdit*>(QStringLiteral("pinEdit"));
        QTest::keyClicks(pinEdit, QString::fromLatin1(demoPin));
        QTest::keyClick(pinEdit, Qt::Key_Return);
        // The service answers on the account worker; the dialog ends when the answer comes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return login.result() == QDialog::Accepted; }, 20000));
        return login.result();
    });
    modals.handle([&](QDialog& window) {
        EXPECT_EQ(window.objectName(), QStringLiteral("mainWindow"));
        window.show();
        auto* callButton = window.findChild<QPushButton*>(QStringLiteral("callButton"));
        auto* hangupButton = window.findChild<QPushButton*>(QStringLiteral("hangupButton"));
        auto* numberBox = window.findChild<QComboBox*>(QStringLiteral("numberBox"));
        if (!QTest::qWaitFor([&] { return callButton->isEnabled(); }, 20000)) {
            ADD_FAILURE() << "not registered";
            modals.answer(QDialog::Accepted);
            window.close();
            return window.result();
        }

        QTest::keyClicks(numberBox->lineEdit(), QString::fromLatin1(echoNumber));
        QTest::mouseClick(callButton, Qt::LeftButton);
        const bool connected =
            waitForPeer("connected") && QTest::qWaitFor([&] { return hangupButton->isEnabled(); }, 5000);
        EXPECT_TRUE(connected) << stack->peerLog(QString::fromLatin1(echoNumber)).toStdString();
        if (connected) {
            ToneProbe probe(stack->soundEnvironment());
            quiet = hear(probe.record(QStringLiteral("speaker.monitor"), std::chrono::milliseconds(700)),
                         toneFrequency);
            EXPECT_TRUE(probe.startTone(QStringLiteral("micfeed"), toneFrequency));
            echoed = hear(probe.recordUntilTone(QStringLiteral("speaker.monitor"), toneFrequency,
                                                std::chrono::seconds(20)),
                          toneFrequency);
            probe.stopTone();
            QTest::mouseClick(hangupButton, Qt::LeftButton);
            EXPECT_TRUE(waitForPeer("ended after"));
            EXPECT_TRUE(QTest::qWaitFor([&] { return callButton->isEnabled(); }, 5000));
        }
        // The quit question, answered Yes, ends the window.
        modals.answer(QDialog::Accepted);
        window.close();
        return window.result();
    });
    EXPECT_FALSE(app->InitInstance());
    EXPECT_EQ(modals.seen().size(), 3u);

    std::printf("echo number: quiet share %.3f rms %.0f; echoed share %.3f rms %.0f\n", quiet.share,
                quiet.rms, echoed.share, echoed.rms);
    EXPECT_LT(quiet.rms, 200);
    EXPECT_GT(echoed.share, 0.5);
    EXPECT_GT(echoed.rms, 500);
    // The stack's parts were all running until now: the stack's sound server, Kamailio, the
    // account service and three test numbers with their sound servers.
    EXPECT_GE(stack->processCount(), 8u);
}
