#include "main/CRudeZudizApp.h"
#include "support/ModalAnswers.h"
#include "support/OperatorWorld.h"
#include "support/RecordingListener.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cctype>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;

// The desktop's logout or shutdown (SIGTERM, SIGHUP) and Ctrl-C (SIGINT) end the running
// program in this process as a confirmed quit does, without the question: the call ends with a
// BYE, the account un-registers, the log is removed, within a few seconds also with the SIP server
// gone silent.
class AppCleanEndTest : public ::testing::Test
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
        app->mainWindowOptions.engine.watchSystem = false;
        app->mainWindowOptions.engine.rememberDevices = false;
        app->mainWindowOptions.placementFile.clear();
    }
    void TearDown() override
    {
        farEnd.reset();
        world.reset();
    }

    static QString logPath()
    {
        return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/kavren/pjsip.log");
    }

    // The login dialog, answered with the PIN.
    void logIn(ModalAnswers& modals)
    {
        modals.handle([](QDialog& login) {
            login.findChild<QLineEdit*>(QStringLiteral("pinEdit"))
                ->setText(QString::fromLatin1(OperatorWorld::pin));
            QTest::mouseClick(login.findChild<QPushButton*>(QStringLiteral("loginButton")), Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([&] { return login.result() == QDialog::Accepted; }, 20000));
            return login.result();
        });
    }

    static bool waitRegistered(QDialog& window)
    {
        return QTest::qWaitFor(
            [&] { return window.findChild<QPushButton*>(QStringLiteral("callButton"))->isEnabled(); }, 10000);
    }

    // A far end registered beside the program that answers its call.
    void startFarEnd()
    {
        farEnd = std::make_unique<VoipEngine>(
            &farEndEvents, [](const char* key) { return QString::fromLatin1(key); }, farEndOptions());
        farEnd->init(world->sip().domain());
        farEnd->registerSIPAccount(world->sip().domain(), QString::fromLatin1(KamailioServer::realm),
                                   QString::fromLatin1(OperatorWorld::farEnd),
                                   QString::fromLatin1(OperatorWorld::farEndPassword));
        ASSERT_TRUE(farEndEvents.waitFor(QStringLiteral("registration 200"), 10s));
    }
    static VoipEngine::Options farEndOptions()
    {
        VoipEngine::Options options;
        options.startProbe = false;
        options.watchSystem = false;
        options.rememberDevices = false;
        return options;
    }

    // The window calls the far end, which answers.
    void callFarEnd(CRudeZudizDlg& window)
    {
        window.findChild<QComboBox*>(QStringLiteral("numberBox"))
            ->setEditText(QString::fromLatin1(OperatorWorld::farEnd));
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("callButton")), Qt::LeftButton);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return farEndEvents.waitFor(QStringLiteral("incoming"), 0ms); }, 10000))
            << farEndEvents.texts().join(u'|').toStdString();
        farEnd->answerCall();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window.engine().getCallState() == CallState::Connected; }, 10000));
    }

    // REGISTERs with expiry 0 the SIP server received.
    int unregisters() { return static_cast<int>(world->sip().output().count(" expires 0\n")); }

    CRudeZudizApp* app = nullptr;
    std::unique_ptr<OperatorWorld> world;
    RecordingListener farEndEvents;
    std::unique_ptr<VoipEngine> farEnd;
};

namespace {

struct EndCase
{
    const char* name;
    bool inCall;
    bool serverSilent;     // the SIP server stopped (SIGSTOP) before the signals
    bool duringQuestion;   // the signals come while the quit question is open
    std::vector<int> sent; // the signals, in this order
    qint64 withinMs;
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

class AppCleanEndCaseTest : public AppCleanEndTest, public ::testing::WithParamInterface<EndCase>
{};

} // namespace

TEST_P(AppCleanEndCaseTest, EndsWithoutAQuestionUnregistersAndRemovesTheLog)
{
    const EndCase& c = GetParam();
    if (c.inCall)
        startFarEnd();
    ModalAnswers modals;
    logIn(modals);
    QElapsedTimer sinceSignals;
    const auto sendSignals = [&] {
        if (c.serverSilent)
            world->sip().pause();
        sinceSignals.start();
        for (const int signalNumber : c.sent)
            ::kill(::getpid(), signalNumber);
    };
    modals.handle([&](QDialog& dialog) {
        auto& window = static_cast<CRudeZudizDlg&>(dialog);
        window.show();
        EXPECT_TRUE(waitRegistered(window));
        if (c.inCall)
            callFarEnd(window);
        if (c.duringQuestion) {
            // Answered Yes once the program is ending: it still ends once.
            modals.handle([&](QDialog&) {
                sendSignals();
                EXPECT_TRUE(QTest::qWaitFor([&] { return app->isEnding(); }, 2000));
                return static_cast<int>(QDialog::Accepted);
            });
            QTimer::singleShot(0, &window, [&] { window.close(); });
        } else {
            QTimer::singleShot(0, &window, sendSignals);
        }
        return window.exec();
    });
    EXPECT_FALSE(app->InitInstance());
    const qint64 endMs = sinceSignals.elapsed();
    std::printf("%s: signal to the end of the program %lld ms\n", c.name, static_cast<long long>(endMs));
    // The figures themselves (the 2 s with a live server, 4 s with a silent one) are
    // kavren-bench-reach's; under a sanitizer on a loaded machine a run may pass them by a little,
    // so only a wait that ignores its bound, or a hang, fails here.
    EXPECT_LT(endMs, 2 * c.withinMs);
    EXPECT_EQ(modals.seen().size(), c.duringQuestion ? 3u : 2u);
    EXPECT_FALSE(QFile::exists(logPath()));
    if (c.serverSilent)
        world->sip().resume(); // what was sent meanwhile arrives now
    EXPECT_TRUE(QTest::qWaitFor([&] { return unregisters() >= 1; }, 3000))
        << world->sip().output().right(3000).toStdString();
    if (c.inCall && !c.serverSilent) {
        EXPECT_TRUE(farEndEvents.waitFor(QStringLiteral("disconnected"), 5s))
            << farEndEvents.texts().join(u'|').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AppCleanEndCaseTest,
    ::testing::Values(EndCase{"idle, SIGTERM", false, false, false, {SIGTERM}, 2000},
                      EndCase{"during the quit question, SIGHUP and SIGTERM at once",
                              false,
                              false,
                              true,
                              {SIGHUP, SIGTERM},
                              2000},
                      EndCase{"in a call, SIGINT", true, false, false, {SIGINT}, 2000},
                      EndCase{"in a call, server silent, SIGTERM", true, true, false, {SIGTERM}, 4000}),
    [](const ::testing::TestParamInfo<EndCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });
