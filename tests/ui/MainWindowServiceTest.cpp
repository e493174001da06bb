// The main window against a slow account service: nothing the customer does waits for it.

#include "MainWindowWorld.h"
#include "app/FormatText.h"
#include "support/SimControl.h"
#include "support/UiStallProbe.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <thread>

using namespace std::chrono_literals;

namespace {

class MainWindowServiceTest : public MainWindowWorld
{
protected:
    int arrivals(const char* action) { return SimControl::arrivals(simUrl(), QString::fromLatin1(action)); }
    bool slow(const char* action, int delayMs, int dripBytesPerSecond)
    {
        return SimControl::setSlow(simUrl(), QString::fromLatin1(action), delayMs, dripBytesPerSecond);
    }
    // The window, registered, calls the far end; it rings there.
    void callFarEndUntilItRings()
    {
        openWindow();
        startPeer();
        numberBox()->setEditText(QString::fromLatin1(farEnd));
        QTest::mouseClick(callButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !window->isCheckingCall(); }));
        ASSERT_TRUE(peerEvents.waitFor(QStringLiteral("incoming"), 10s));
    }
    int incomingCalls() const
    {
        return int(peerEvents.texts().filter(QRegularExpression("^incoming")).size());
    }
};

// Call pressed again while the number is checked starts nothing more: one check, one INVITE.
// Hangup during the check gives up on it, and no call is placed when the answer would have come.
TEST_F(MainWindowServiceTest, TheNumberIsCheckedOnceAndHangupGivesUpOnTheCheck)
{
    ModalAnswers modals;
    openWindow();
    startPeer();
    ASSERT_TRUE(slow("call", 1500, 0));
    const QString number = QString::fromLatin1(farEnd);

    numberBox()->setEditText(number);
    QTest::mouseClick(callButton(), Qt::LeftButton);
    QTest::mouseClick(callButton(), Qt::LeftButton);
    QTest::keyClick(numberBox()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(window->isCheckingCall());
    EXPECT_EQ(statusText(), formatText(text("IDS_VERIFYING_CALL"), number));
    EXPECT_FALSE(callButton()->isEnabled());
    EXPECT_TRUE(hangupButton()->isEnabled());
    EXPECT_EQ(window->cursor().shape(), Qt::BusyCursor);
    UiStallProbe probe;
    ASSERT_TRUE(waitFor([&] { return !window->isCheckingCall(); }, 10000));
    std::printf("worst stall of the main window while the number was checked: %lld ms\n",
                static_cast<long long>(probe.worstStallMs()));
    EXPECT_LT(probe.worstStallMs(), 1000);
    ASSERT_TRUE(peerEvents.waitFor(QStringLiteral("incoming"), 10s))
        << peerEvents.texts().join(u'|').toStdString();
    QTest::qWait(500); // no second verification or call follows: the time is the test
    EXPECT_EQ(arrivals("call"), 1);
    EXPECT_EQ(incomingCalls(), 1);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return statusText() == text("IDS_SELECT_CONTACT"); }, 5000));

    numberBox()->setEditText(number);
    QTest::mouseClick(callButton(), Qt::LeftButton);
    ASSERT_TRUE(window->isCheckingCall());
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isCheckingCall());
    EXPECT_TRUE(callButton()->isEnabled());
    EXPECT_FALSE(hangupButton()->isEnabled());
    EXPECT_EQ(statusText(), text("IDS_SELECT_CONTACT"));
    QTest::qWait(2500); // past the moment the service would have answered
    EXPECT_EQ(window->engine().getCallState(), CallState::Idle);
    EXPECT_EQ(incomingCalls(), 1);
    EXPECT_EQ(modals.seen().size(), 0u);
}

// A call while the service drips every credit answer a byte a second: the timer counts every
// second, one refresh is asked at a time however many ticks pass, and Hangup ends the call at once.
TEST_F(MainWindowServiceTest, ADrippingCreditRefreshHoldsNothingInACall)
{
    ModalAnswers modals;
    timers.credit = 500ms;
    ASSERT_NO_FATAL_FAILURE(callFarEndUntilItRings());
    ASSERT_TRUE(slow("auth", 0, 1));
    const int before = arrivals("auth");
    peer().answerCall();
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Connected; }));

    // Eight refresh ticks pass while the first answer still drips.
    constexpr int seconds = 4;
    UiStallProbe probe;
    QStringList timerTexts;
    QElapsedTimer call;
    call.start();
    // Until the last second is shown (with a deadline: a loaded machine starts the timer late).
    const QString last = formatText(text("IDS_CALL_TIMER"), 0, 0, seconds);
    while (call.elapsed() < seconds * 1000 + 10000 && !timerTexts.contains(last)) {
        const QString shown = labelText("callTimerLabel");
        if (timerTexts.isEmpty() || timerTexts.last() != shown)
            timerTexts << shown;
        QTest::qWait(50);
    }
    std::printf("worst stall of the main window in a call with a dripping credit refresh: %lld ms\n",
                static_cast<long long>(probe.worstStallMs()));
    EXPECT_LT(probe.worstStallMs(), 1000);
    EXPECT_EQ(arrivals("auth"), before + 1) << "a pending refresh is not asked for again";
    // Every second shown, in order, from 00:00:01 on.
    for (int s = 1; s <= seconds; ++s)
        EXPECT_TRUE(timerTexts.contains(formatText(text("IDS_CALL_TIMER"), 0, 0, s))) << s;

    QElapsedTimer press;
    press.start();
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Idle; }, 5000));
    std::printf("Hangup to idle with the credit refresh dripping: %lld ms\n",
                static_cast<long long>(press.elapsed()));
    EXPECT_LT(press.elapsed(), 2000);
    EXPECT_EQ(modals.seen().size(), 0u);
}

// The operator bills a call when it ends. A credit refresh asked during the call and answered only
// after it does not count as the refresh after the call: the billed credit is still asked for.
TEST_F(MainWindowServiceTest, TheCreditIsAskedForAgainAfterTheCallEvenWhenTheLastInCallAnswerComesLate)
{
    ModalAnswers modals;
    // Answers take 2 s: the refresh asked in the call is answered between two ticks.
    timers.credit = 1500ms;
    ASSERT_NO_FATAL_FAILURE(callFarEndUntilItRings());
    peer().answerCall();
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Connected; }));
    ASSERT_TRUE(slow("auth", 2000, 0));
    const int before = arrivals("auth");
    ASSERT_TRUE(waitFor([&] { return arrivals("auth") > before; }, 10000)); // the refresh in the call
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Idle; }, 5000));
    // The refresh asked in the call has its (unbilled) answer, and none was asked after the call.
    ASSERT_TRUE(waitFor([&] {
        return !window->accountWorker().isBusy(AccountPurpose::Credit) && arrivals("auth") == before + 1;
    }));
    EXPECT_TRUE(window->isRefreshingCredit());
    ASSERT_TRUE(setCredit(150.1)); // the operator bills the call
    const QString billed = formatText(text("IDS_CREDIT"), 150.1);
    EXPECT_TRUE(waitFor([&] { return labelText("creditLabel") == billed; }, 15000))
        << labelText("creditLabel").toStdString();
    EXPECT_EQ(modals.seen().size(), 0u);
}

// A window closed while its requests run: their answers go nowhere, nothing of the window is
// touched, and the shared worker serves the next window.
TEST_F(MainWindowServiceTest, AnswersAfterTheWindowClosedAreDropped)
{
    AccountWorker worker;
    ASSERT_TRUE(slow("call", 800, 0));
    ASSERT_TRUE(slow("websession", 800, 0));
    for (int round = 0; round < 2; ++round) {
        CRudeZudizDlg::Options options;
        options.engine.startProbe = false;
        options.accountWorker = &worker;
        options.urlOpener = [this](const QString& url) {
            openedUrls << url;
            return 42;
        };
        window = std::make_unique<CRudeZudizDlg>(config, texts, CRudeZudizApp::withSoundServer(options));
        ASSERT_TRUE(window->initDialog());
        window->show();
        ASSERT_TRUE(waitFor([&] { return callButton()->isEnabled(); }, 10000));
        numberBox()->setEditText(QString::fromLatin1(farEnd));
        QTest::mouseClick(callButton(), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("smsButton"), Qt::LeftButton);
        EXPECT_FALSE(child<QPushButton>("smsButton")->isEnabled());
        ASSERT_TRUE(worker.isBusy(AccountPurpose::CallCheck));
        window.reset();
        EXPECT_FALSE(worker.isBusy(AccountPurpose::CallCheck));
        EXPECT_FALSE(worker.isBusy(AccountPurpose::WebSession));
        QTest::qWait(1200); // the late answers (800 ms) arrive meanwhile and must touch nothing
    }
    EXPECT_TRUE(worker.waitForThreads(5000));
    EXPECT_TRUE(openedUrls.isEmpty());
}

// Failures of the registration one after another: one error window at a time; a failure while
// it is open updates the status line only, and a later failure opens it again.
TEST_F(MainWindowServiceTest, RepeatedRegistrationFailuresShowOneErrorWindowAtATime)
{
    ModalAnswers modals;
    openWindow();
    modals.handle([&](QDialog&) {
        std::thread([&] {
            window->onRegistrationStatus({}, 503, QStringLiteral("Service Unavailable"));
        }).join();
        // The second failure arrives while this window is open.
        EXPECT_TRUE(waitFor([&] {
            return labelText("registrationLabel") ==
                   formatText(text("IDS_REGISTRATION_STATUS"), QStringLiteral("Service Unavailable"));
        }));
        return int(QDialog::Accepted);
    });
    window->onRegistrationStatus({}, 408, QStringLiteral("Request Timeout"));
    ASSERT_TRUE(waitFor([&] { return modals.pending() == 0; }));
    QTest::qWait(300); // no second error window follows: the time is the test
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_TRUE(modals.seen(0).text.endsWith(QStringLiteral("Request Timeout")))
        << modals.seen(0).text.toStdString();
    EXPECT_EQ(labelText("registrationLabel"),
              formatText(text("IDS_REGISTRATION_STATUS"), QStringLiteral("Service Unavailable")));

    modals.answer(QDialog::Accepted);
    window->onRegistrationStatus({}, 403, QStringLiteral("Forbidden"));
    ASSERT_TRUE(waitFor([&] { return modals.pending() == 0; }));
    EXPECT_EQ(modals.seen().size(), 2u);
}

} // namespace
