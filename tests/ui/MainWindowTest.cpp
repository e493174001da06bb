#include "MainWindowWorld.h"
#include "UiTestSupport.h"
#include "app/FormatText.h"
#include "main/SingleInstance.h"
#include "support/FakeNotificationServer.h"
#include "support/SecretServiceSession.h"
#include "ui/controls/CPeakMeterCtrl.h"
#include "ui/desktop/TrayController.h"
#include "ui/windows/VoipIncommingCallDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <thread>

using namespace std::chrono_literals;

class MainWindowTest : public MainWindowWorld
{
protected:
    // Types the number, presses Call and waits for the far end to ring, then answers there.
    void callFarEndAndAnswer(const QString& typed)
    {
        numberBox()->setEditText(typed);
        QTest::mouseClick(callButton(), Qt::LeftButton);
        // The service's answer comes back through the window's own events.
        ASSERT_TRUE(waitFor([&] { return !window->isCheckingCall(); }));
        ASSERT_TRUE(peerEvents.waitFor(QStringLiteral("incoming"), 10s))
            << peerEvents.texts().join(u'|').toStdString();
        peer().answerCall();
        ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Connected; }));
    }

    QString successText(double cost) const
    {
        const CodecInfo* codec = window->engine().getSelectedCodec();
        return formatText(text("IDS_SUCCESS_INVITE"), codec ? codec->label : QString(),
                          QStringLiteral("Česko"), 2.4, cost);
    }
};

TEST_F(MainWindowTest, OpensWithTheAccountAndRegisters)
{
    ModalAnswers modals;
    openWindow();
    EXPECT_EQ(window->windowTitle(), formatText(text("IDS_VOIPDLG_CAPTION"), QStringLiteral("1.2.25")));
    EXPECT_EQ(labelText("registrationLabel"),
              formatText(text("IDS_REGISTRATION_STATUS"), QStringLiteral("OK")));
    EXPECT_EQ(labelText("ownNumberLabel"),
              formatText(text("IDS_YOUR_PHONENUM"), QStringLiteral("*420910000001")));
    EXPECT_EQ(labelText("creditLabel"), formatText(text("IDS_CREDIT"), 152.5));
    EXPECT_EQ(statusText(), text("IDS_FIRST_CALL"));
    EXPECT_TRUE(callButton()->isEnabled());
    EXPECT_FALSE(hangupButton()->isEnabled());
    ASSERT_EQ(numberBox()->count(), 2);
    EXPECT_EQ(numberBox()->itemText(0), QString(76, u'-'));
    EXPECT_EQ(numberBox()->itemText(1), QStringLiteral("420910000002 ~ Kancelář ~ Žofie Nováková"));
    EXPECT_NE(window->findChild<CPeakMeterCtrl*>(QStringLiteral("micMeter")), nullptr);
    EXPECT_NE(window->findChild<CPeakMeterCtrl*>(QStringLiteral("speakerMeter")), nullptr);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("micMeterPlace")), nullptr);
    EXPECT_TRUE(logBytes().contains("OnInitDialog OK"));

    // The link probe's reports, from the probe's own thread.
    std::thread([&] { window->onLinkQuality(199, QStringLiteral("199 ms")); }).join();
    EXPECT_TRUE(waitFor([&] {
        return labelText("linkQualityLabel") ==
               formatText(text("IDS_LINK_QUALITY"), 199, text("IDS_QUALITY_GOOD"));
    }));

    // Esc does not end the window; closing asks, and No keeps it.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    modals.answer(QDialog::Rejected);
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(modals.seen(0).text, text("IDS_QUIT_APP"));
    EXPECT_EQ(window->result(), 0);
}

// Every language's texts are shown whole, however wide the desktop's font draws them.
TEST_F(MainWindowTest, EveryLanguagesTextsFitTheirControls)
{
    for (const LanguageEntry& language : config.languages()) {
        texts.init(language);
        openWindow();
        EXPECT_EQ(clippedTexts(*window), QStringList()) << language.name.toStdString();
        window.reset();
    }
}

TEST_F(MainWindowTest, APricedCallRunsItsTimerAndCostSendsDtmfAndRefreshesTheCredit)
{
    ModalAnswers modals;
    timers.credit = 1s;
    openWindow();
    startPeer();

    numberBox()->setEditText(QStringLiteral("420 910-000 002"));
    QTest::mouseClick(callButton(), Qt::LeftButton);
    // At once, before the service and the engine answer: a second press cannot place a second call.
    EXPECT_FALSE(callButton()->isEnabled());
    EXPECT_EQ(numberBox()->currentText(), QStringLiteral("420910000002"));
    const CodecInfo* codec = window->engine().getSelectedCodec();
    ASSERT_NE(codec, nullptr);
    EXPECT_TRUE(waitFor([&] {
        return statusText() ==
               formatText(text("IDS_INVITING_CALL"), codec->label, QStringLiteral("Česko"), 2.4);
    })) << statusText().toStdString();
    EXPECT_EQ(numberBox()->itemText(0), QStringLiteral("420910000002"));
    EXPECT_FALSE(callButton()->isEnabled());
    EXPECT_TRUE(hangupButton()->isEnabled());

    ASSERT_TRUE(peerEvents.waitFor(QStringLiteral("incoming"), 10s));
    peer().answerCall();
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Connected; }));
    EXPECT_TRUE(waitFor([&] { return statusText() == successText(0.0); })) << statusText().toStdString();
    EXPECT_TRUE(window->isPollingLevels());

    // The timer and the first billing step of 60 s at 2.40 a minute.
    EXPECT_TRUE(waitFor(
        [&] { return labelText("callTimerLabel") == formatText(text("IDS_CALL_TIMER"), 0, 0, 1); }, 3000))
        << labelText("callTimerLabel").toStdString();
    EXPECT_TRUE(waitFor([&] { return statusText() == successText(2.4); }, 3000))
        << statusText().toStdString();

    // The dial pad sends DTMF now and leaves the number alone; a key once the one before arrived.
    EXPECT_TRUE(waitFor([&] { // both ends' media streams run
        flushStackLines();
        return countLines("to LinphoneCallStreamsRunning") >= 2;
    }));
    // A call in the clear shows no lock.
    EXPECT_FALSE(child<QWidget>("encryptedCallSymbol")->isVisible());
    for (const char* key : {"dialKey1", "dialKey9", "dialKey#"}) {
        QTest::mouseClick(child<QPushButton>(key), Qt::LeftButton);
        const QByteArray arrived = QByteArray("Received DTMF digit '") + key[7] + '\'';
        EXPECT_TRUE(waitFor([&] { return logBytes().contains(arrived); })) << arrived.constData();
    }
    EXPECT_EQ(numberBox()->currentText(), QStringLiteral("420910000002"));
    const QByteArray log = logBytes();
    EXPECT_LT(log.indexOf("Received DTMF digit '1'"), log.indexOf("Received DTMF digit '9'"));
    // So do the same keys typed anywhere in the window, the number box included.
    for (QWidget* target : {static_cast<QWidget*>(child<QSlider>("speakerSlider")),
                            static_cast<QWidget*>(numberBox()->lineEdit())}) {
        const char key = target == numberBox()->lineEdit() ? '*' : '7';
        QTest::keyClick(target, key);
        const QByteArray arrived = QByteArray("Received DTMF digit '") + key + '\'';
        EXPECT_TRUE(waitFor([&] { return logBytes().contains(arrived); })) << arrived.constData();
    }
    EXPECT_EQ(numberBox()->currentText(), QStringLiteral("420910000002"));

    // The credit follows the service at every refresh during the call.
    ASSERT_TRUE(setCredit(99.5));
    EXPECT_TRUE(
        waitFor([&] { return labelText("creditLabel") == formatText(text("IDS_CREDIT"), 99.5); }, 5000));

    // The tray shows the call; its quit asks the quit question, and No keeps the call.
    ASSERT_NE(window->trayController(), nullptr);
    EXPECT_EQ(window->trayController()->state(), TrayController::State::InCall);
    modals.answer(QDialog::Rejected);
    window->trayController()->quitAction()->trigger();
    EXPECT_TRUE(waitFor([&] { return modals.seen().size() == 1u; }, 2000));
    EXPECT_EQ(modals.seen(0).text, text("IDS_QUIT_APP"));
    EXPECT_EQ(window->engine().getCallState(), CallState::Connected);

    // The operator bills the call as it ends: a refresh after the call finds the new credit.
    ASSERT_TRUE(setCredit(97.25));
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return statusText() == text("IDS_HANGUP_CALL"); }, 5000));
    EXPECT_TRUE(waitFor([&] { return statusText() == text("IDS_SELECT_CONTACT"); }, 2000));
    EXPECT_TRUE(labelText("callTimerLabel").isEmpty());
    EXPECT_TRUE(callButton()->isEnabled());
    EXPECT_FALSE(hangupButton()->isEnabled());
    EXPECT_FALSE(window->isPollingLevels());
    EXPECT_EQ(window->trayController()->state(), TrayController::State::Registered);

    // Once more after the call, then the refresh stops.
    EXPECT_TRUE(waitFor([&] { return !window->isRefreshingCredit(); }, 5000));
    EXPECT_EQ(labelText("creditLabel"), formatText(text("IDS_CREDIT"), 97.25));
    ASSERT_TRUE(setCredit(50));
    // Three refreshes' time, in which nothing may be asked: the time is the test.
    QTest::qWait(int(3 * timers.credit.count()));
    EXPECT_EQ(labelText("creditLabel"), formatText(text("IDS_CREDIT"), 97.25));
    EXPECT_FALSE(window->isRefreshingCredit());
    EXPECT_EQ(modals.seen().size(), 1u);
}

TEST_F(MainWindowTest, AnIncomingCallFlashesAnsweringConnectsAndRestoresRejectingLeavesAMissedCall)
{
    ModalAnswers modals;
    openWindow();
    startPeer();
    window->showMinimized();
    ASSERT_TRUE(waitFor([&] { return window->isMinimized() || window->isHidden(); }, 2000));
    EXPECT_FALSE(window->isPollingLevels());

    peer().inviteCall(sip().uriOf(QString::fromLatin1(customer)));
    ASSERT_TRUE(waitFor([&] { return window->incomingDialog() && window->incomingDialog()->isVisible(); }));
    VoipIncommingCallDlg* incoming = window->incomingDialog();
    EXPECT_TRUE(incoming->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(incoming->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(
        incoming->findChild<QLabel*>(QStringLiteral("callerLabel"))->text().contains(u"<sip:420910000002>"));
    EXPECT_TRUE(statusText().startsWith(formatText(text("IDS_INCOMMING_CALL"), QString())));
    EXPECT_TRUE(callButton()->isEnabled());
    EXPECT_TRUE(hangupButton()->isEnabled());
    EXPECT_TRUE(waitFor([&] { return incoming->isDark(); }, 2000));
    EXPECT_TRUE(waitFor([&] { return !incoming->isDark(); }, 2000));
    // Escape and a close from the window manager leave the ringing call announced.
    QTest::keyClick(incoming, Qt::Key_Escape);
    incoming->close();
    EXPECT_TRUE(incoming->isVisible());
    EXPECT_TRUE(incoming->isBlinking());

    QTest::mouseClick(incoming->findChild<QPushButton*>(QStringLiteral("answerButton")), Qt::LeftButton);
    EXPECT_FALSE(incoming->isBlinking());
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Connected; }));
    EXPECT_TRUE(waitFor([&] { return window->incomingDialog() == nullptr; }, 2000));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isPollingLevels());
    EXPECT_TRUE(window->missedCaller().isEmpty());

    peer().hangupCall();
    ASSERT_TRUE(waitFor([&] { return statusText() == text("IDS_SELECT_CONTACT"); }));

    // The second call is rejected: it is remembered as missed.
    peer().inviteCall(sip().uriOf(QString::fromLatin1(customer)));
    ASSERT_TRUE(waitFor([&] { return window->incomingDialog() && window->incomingDialog()->isVisible(); }));
    QTest::mouseClick(window->incomingDialog()->findChild<QPushButton*>(QStringLiteral("rejectButton")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window->incomingDialog() == nullptr; }));
    const QString missed = text("IDS_MISSED_CALL").section(QStringLiteral("%s"), 0, 0);
    ASSERT_TRUE(waitFor([&] { return statusText().startsWith(missed); })) << statusText().toStdString();
    EXPECT_TRUE(statusText().endsWith(u"<sip:420910000002>")) << statusText().toStdString();
    EXPECT_TRUE(statusText().contains(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))));
    EXPECT_EQ(modals.seen().size(), 0u);
}

// An answered incoming call is not priced: it shows its caller while its duration runs, never the
// last outgoing call's destination, price or a growing cost; the next outgoing call is priced again.
TEST_F(MainWindowTest, AnIncomingCallAfterAnOutgoingOneShowsItsCallerAndNoPrice)
{
    ModalAnswers modals;
    openWindow();
    startPeer();
    callFarEndAndAnswer(QStringLiteral("420910000002"));
    EXPECT_TRUE(waitFor([&] { return statusText() == successText(0.0); })) << statusText().toStdString();
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return statusText() == text("IDS_SELECT_CONTACT"); }));

    peer().inviteCall(sip().uriOf(QString::fromLatin1(customer)));
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Incoming; }));
    ASSERT_TRUE(waitFor([&] { return statusText().endsWith(u"<sip:420910000002>"); }));
    const QString announced = statusText();
    QTest::mouseClick(callButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Connected; }));
    EXPECT_TRUE(waitFor(
        [&] { return labelText("callTimerLabel") == formatText(text("IDS_CALL_TIMER"), 0, 0, 2); }, 4000))
        << labelText("callTimerLabel").toStdString();
    EXPECT_EQ(statusText(), announced);
    EXPECT_FALSE(statusText().contains(u"Česko")) << statusText().toStdString();
    peer().hangupCall();
    ASSERT_TRUE(waitFor([&] { return statusText() == text("IDS_SELECT_CONTACT"); }));

    const std::size_t before = peerEvents.count();
    QTest::mouseClick(callButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !window->isCheckingCall(); }));
    ASSERT_TRUE(peerEvents.waitFor(QStringLiteral("incoming"), 10s, before));
    peer().answerCall();
    EXPECT_TRUE(waitFor([&] { return statusText() == successText(2.4); })) << statusText().toStdString();
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return statusText() == text("IDS_SELECT_CONTACT"); }));
    EXPECT_EQ(modals.seen().size(), 0u);
}

// A call turned away names the reason in the status line, and the reason stays until the next call.
TEST_F(MainWindowTest, ACallTurnedAwayShowsTheReasonUntilTheNextCall)
{
    ModalAnswers modals;
    openWindow();
    startPeer();
    numberBox()->setEditText(QStringLiteral("420910000002"));
    QTest::mouseClick(callButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !window->isCheckingCall(); }));
    ASSERT_TRUE(peerEvents.waitFor(QStringLiteral("incoming"), 10s));
    peer().hangupCall(); // the far end turns the call away
    const QString declined = formatText(text("IDS_CALL_DECLINED"), 603, QStringLiteral("Decline"));
    EXPECT_TRUE(waitFor([&] { return statusText() == declined; }, 5000)) << statusText().toStdString();
    QTest::qWait(int(2 * timers.hangupText.count())); // the text stays: the time is the test
    EXPECT_EQ(statusText(), declined);
    EXPECT_TRUE(callButton()->isEnabled());

    // A busy number, as the engine reports it from its own thread.
    std::thread([&] {
        window->onCallFailed(486, QStringLiteral("Busy Here"));
        window->onCallDisconnected();
    }).join();
    const QString busy = formatText(text("IDS_CALL_BUSY"), 486, QStringLiteral("Busy Here"));
    EXPECT_TRUE(waitFor([&] { return statusText() == busy; })) << statusText().toStdString();
    QTest::qWait(int(2 * timers.hangupText.count())); // the text stays: the time is the test
    EXPECT_EQ(statusText(), busy);

    // The next call goes on as usual and ends with the usual texts.
    const std::size_t before = peerEvents.count();
    QTest::mouseClick(callButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !window->isCheckingCall(); }));
    ASSERT_TRUE(peerEvents.waitFor(QStringLiteral("incoming"), 10s, before));
    EXPECT_TRUE(waitFor([&] { return statusText() != busy; }));
    peer().answerCall();
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Connected; }));
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return statusText() == text("IDS_SELECT_CONTACT"); }));
}

// The desktop announces an incoming call with answer and reject; answering there connects the
// call like the window's button. A call the customer never took leaves a missed-call notification.
TEST_F(MainWindowTest, TheDesktopNotifiesCallsAndItsAnswerConnects)
{
    SecretServiceSession bus{SecretServiceSession::Keyring::Absent};
    ASSERT_TRUE(bus.isReady());
    FakeNotificationServer desktop(bus.busAddress());
    ASSERT_TRUE(desktop.isReady());
    notificationBus = bus.busAddress();
    ModalAnswers modals;
    openWindow();
    startPeer();

    peer().inviteCall(sip().uriOf(QString::fromLatin1(customer)));
    ASSERT_TRUE(waitFor([&] { return desktop.notifications().size() == 1; }));
    const FakeNotificationServer::Notification incoming = desktop.notifications().at(0);
    EXPECT_EQ(incoming.summary, text("IDS_NOTIFY_INCOMING"));
    EXPECT_TRUE(incoming.body.contains(u"&lt;sip:420910000002&gt;")) << incoming.body.toStdString();
    EXPECT_EQ(incoming.actions, (QStringList{QStringLiteral("answer"), text("IDS_NOTIFY_ANSWER"),
                                             QStringLiteral("reject"), text("IDS_NOTIFY_REJECT")}));
    ASSERT_TRUE(waitFor([&] { return window->incomingDialog() && window->incomingDialog()->isVisible(); }));

    desktop.invokeAction(incoming.id, QStringLiteral("answer"));
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Connected; }));
    EXPECT_TRUE(waitFor([&] { return window->incomingDialog() == nullptr; }, 2000));
    EXPECT_TRUE(waitFor([&] { return desktop.notifications().at(0).closed; }, 2000));
    peer().hangupCall();
    ASSERT_TRUE(waitFor([&] { return statusText() == text("IDS_SELECT_CONTACT"); }));
    EXPECT_EQ(desktop.notifications().size(), 1u) << "an answered call is no missed call";

    // The caller gives up before anyone answers.
    peer().inviteCall(sip().uriOf(QString::fromLatin1(customer)));
    ASSERT_TRUE(waitFor([&] { return desktop.notifications().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Incoming; }));
    peer().hangupCall();
    ASSERT_TRUE(waitFor([&] { return desktop.notifications().size() == 3; }));
    EXPECT_TRUE(desktop.notifications().at(1).closed);
    const FakeNotificationServer::Notification missed = desktop.notifications().at(2);
    EXPECT_EQ(missed.summary, text("IDS_NOTIFY_MISSED"));
    EXPECT_TRUE(missed.actions.isEmpty());
    EXPECT_EQ(window->engine().getCallState(), CallState::Idle);

    // Turned away from the desktop: the call ends like with the reject button, and a call the
    // customer rejected is no missed call.
    ASSERT_TRUE(waitFor([&] { return window->incomingDialog() == nullptr; }));
    peer().inviteCall(sip().uriOf(QString::fromLatin1(customer)));
    ASSERT_TRUE(waitFor([&] { return desktop.notifications().size() == 4; }));
    ASSERT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Incoming; }));
    desktop.invokeAction(desktop.notifications().at(3).id, QStringLiteral("reject"));
    ASSERT_TRUE(waitFor([&] { return window->incomingDialog() == nullptr; }));
    EXPECT_EQ(window->engine().getCallState(), CallState::Idle);
    QTest::qWait(500); // no missed-call notification follows: the time is the test
    EXPECT_EQ(desktop.notifications().size(), 4u);
    EXPECT_TRUE(desktop.notifications().at(3).closed);
    EXPECT_EQ(modals.seen().size(), 0u);
}

TEST_F(MainWindowTest, RefusedNumbersShowTheServiceTextAndStartNoCall)
{
    ModalAnswers modals;
    openWindow();
    const struct
    {
        QString typed;
        QString message;
    } cases[] = {
        {QString::fromLatin1(refusedNumber), QStringLiteral("Špatné telefonní číslo")},
        {QString(76, u'-'), QStringLiteral("Není zadáno telefonní číslo")},
        {QStringLiteral("4209"), QStringLiteral("Špatná délka telefonního čísla")},
    };
    for (const auto& c : cases) {
        modals.answer(QDialog::Accepted);
        numberBox()->setEditText(c.typed);
        QTest::keyClick(numberBox()->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return modals.pending() == 0; }));
        EXPECT_EQ(modals.seen().back().text, formatText(text("IDS_CALL_ERROR"), c.message));
        EXPECT_TRUE(callButton()->isEnabled());
        EXPECT_EQ(window->engine().getCallState(), CallState::Idle);
    }
    EXPECT_EQ(numberBox()->itemText(0), QString(76, u'-')); // no refused number was remembered

    // The service gone: the call shows the transport error, the credit refresh only logs.
    stopSimulator();
    modals.answer(QDialog::Accepted);
    numberBox()->setEditText(QStringLiteral("420910000002"));
    QTest::mouseClick(callButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return modals.pending() == 0; }));
    ASSERT_EQ(modals.seen().size(), 4u);
    EXPECT_TRUE(modals.seen().back().text.startsWith(formatText(text("IDS_CALL_ERROR"), QString())));
    EXPECT_EQ(window->engine().getCallState(), CallState::Idle);
}

// The SIP server goes away during a call: the window keeps working and shows what the engine
// reports; nothing waits for the server.
TEST_F(MainWindowTest, TheSipServerGoneDuringACallLeavesTheWindowWorking)
{
    ModalAnswers modals;
    openWindow();
    startPeer();
    callFarEndAndAnswer(QString::fromLatin1(farEnd));
    sip().stop();

    // The media runs between the two ends: the call goes on and its timer counts.
    EXPECT_TRUE(waitFor(
        [&] { return labelText("callTimerLabel") == formatText(text("IDS_CALL_TIMER"), 0, 0, 2); }, 5000))
        << labelText("callTimerLabel").toStdString();
    // Hanging up needs no answer from the server. The stack gives up on an unanswered request
    // only after 32 s: a press that waited for it would hang the window that long.
    const auto hangUpAtOnce = [&] {
        QElapsedTimer press;
        press.start();
        QTest::mouseClick(hangupButton(), Qt::LeftButton);
        EXPECT_LT(press.elapsed(), 5000);
        EXPECT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Idle; }, 5000));
        EXPECT_TRUE(waitFor([&] { return statusText() == text("IDS_SELECT_CONTACT"); }, 3000))
            << statusText().toStdString();
        EXPECT_TRUE(callButton()->isEnabled());
    };
    hangUpAtOnce();

    // A new call: the service still prices it, the INVITE gets no answer, and the customer can
    // give up at once.
    numberBox()->setEditText(QString::fromLatin1(farEnd));
    QTest::mouseClick(callButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return statusText().contains(u"Česko"); }, 3000)) << statusText().toStdString();
    EXPECT_EQ(window->engine().getCallState(), CallState::Calling);
    EXPECT_TRUE(hangupButton()->isEnabled());
    hangUpAtOnce();
    EXPECT_EQ(modals.seen().size(), 0u);
}

// The SIP server falls silent for longer than one REGISTER is waited for, then answers again:
// one error window, the registration line back to OK on its own, and calls work again.
TEST_F(MainWindowTest, ASilentSipServerBringsOneErrorWindowAndTheWindowRecoversOnItsOwn)
{
    ModalAnswers modals;
    modals.answer(QDialog::Accepted);
    VoipEngine::Options engine = testEngineOptions();
    engine.registrationInterval = 6s; // the outage shows at the next renewal
    openWindow(engine);
    const QString registeredText = formatText(text("IDS_REGISTRATION_STATUS"), QStringLiteral("OK"));
    EXPECT_EQ(labelText("registrationLabel"), registeredText);

    sip().pause();
    ASSERT_TRUE(waitFor([&] { return modals.pending() == 0; }, 45000)) << "no error window";
    EXPECT_TRUE(modals.seen(0).text.startsWith(
        u"Nastala chyba během SIP registrace, funkce telefonu budou omezeny\n\nChyba: "));
    EXPECT_NE(labelText("registrationLabel"), registeredText);
    sip().resume();
    EXPECT_TRUE(waitFor([&] { return labelText("registrationLabel") == registeredText; }, 65000))
        << labelText("registrationLabel").toStdString();
    EXPECT_EQ(modals.seen().size(), 1u);

    startPeer();
    callFarEndAndAnswer(QString::fromLatin1(farEnd));
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Idle; }));
}

// The account service goes away during a call and comes back: the credit line keeps its last
// value, the outage is one error line in the log, and the refresh picks up again.
TEST_F(MainWindowTest, AnAccountServiceOutageKeepsTheCreditAndIsLoggedOnce)
{
    ModalAnswers modals;
    timers.credit = 500ms;
    openWindow();
    startPeer();
    callFarEndAndAnswer(QString::fromLatin1(farEnd));
    const QString shown = labelText("creditLabel");
    const int errorsBefore = countLines("RudeZudiz Error");

    stopSimulator();
    // The first refresh that fails writes the one error line; two more fail without a word (the
    // time of those two is the test).
    const int refresh = int(timers.credit.count());
    EXPECT_TRUE(waitFor([&] { return countLines("RudeZudiz Error") > errorsBefore; }, 2 * refresh + 10000));
    QTest::qWait(2 * refresh + 1000);
    EXPECT_EQ(labelText("creditLabel"), shown);
    EXPECT_EQ(countLines("RudeZudiz Error"), errorsBefore + 1);

    ASSERT_TRUE(restartSimulator());
    ASSERT_TRUE(setCredit(77.5));
    EXPECT_TRUE(waitFor([&] { return labelText("creditLabel") == formatText(text("IDS_CREDIT"), 77.5); },
                        2 * refresh + 1000));
    EXPECT_EQ(countLines("answers again"), 1);
    EXPECT_EQ(countLines("RudeZudiz Error"), errorsBefore + 1);
    QTest::mouseClick(hangupButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return window->engine().getCallState() == CallState::Idle; }));
    EXPECT_EQ(modals.seen().size(), 0u);
}

TEST_F(MainWindowTest, TheNumberBoxKeepsFiveRecentNumbersAndTheDialPadTypes)
{
    ModalAnswers modals;
    openWindow();
    // Nobody is registered at these numbers: each call is refused by the SIP server and ends.
    const QStringList numbers{"420900000001", "420900000002", "420900000003", "420900000004",
                              "420900000005", "420900000006", "420900000003"};
    for (const QString& number : numbers) {
        numberBox()->setEditText(number);
        QTest::mouseClick(callButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return callButton()->isEnabled(); }, 10000)) << number.toStdString();
    }
    QStringList recent;
    for (int i = 0; i < numberBox()->count() && numberBox()->itemText(i) != QString(76, u'-'); ++i)
        recent << numberBox()->itemText(i);
    EXPECT_EQ(recent,
              (QStringList{"420900000003", "420900000006", "420900000005", "420900000004", "420900000002"}));
    EXPECT_EQ(numberBox()->count(), 5 + 2);

    QTest::mouseClick(child<QPushButton>("clearButton"), Qt::LeftButton);
    EXPECT_TRUE(numberBox()->currentText().isEmpty());
    for (const char* key : {"dialKey4", "dialKey2", "dialKey*", "dialKey0", "dialKey#"})
        QTest::mouseClick(child<QPushButton>(key), Qt::LeftButton);
    EXPECT_EQ(numberBox()->currentText(), QStringLiteral("42*0#"));
    EXPECT_EQ(modals.seen().size(), 0u);
}

// A typed number is called as typed: a prefix of a remembered number is not completed into it.
TEST_F(MainWindowTest, ATypedPrefixOfARememberedNumberIsCalledAsTyped)
{
    ModalAnswers modals;
    openWindow();
    // Nobody is registered there: the call is refused by the SIP server, the number remembered.
    numberBox()->setEditText(QStringLiteral("420900000001"));
    QTest::mouseClick(callButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return callButton()->isEnabled(); }, 10000));
    ASSERT_EQ(numberBox()->itemText(0), QStringLiteral("420900000001"));

    QTest::mouseClick(child<QPushButton>("clearButton"), Qt::LeftButton);
    QTest::keyClicks(numberBox()->lineEdit(), QStringLiteral("42090"));
    EXPECT_EQ(numberBox()->currentText(), QStringLiteral("42090"));
    modals.answer(QDialog::Accepted);
    QTest::keyClick(numberBox()->lineEdit(), Qt::Key_Return);
    // The service checks the number on the account worker; its refusal comes back as an event.
    ASSERT_TRUE(waitFor([&] { return !modals.seen().empty(); }));
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen(0).text,
              formatText(text("IDS_CALL_ERROR"), QStringLiteral("Špatná délka telefonního čísla")));
    EXPECT_EQ(numberBox()->currentText(), QStringLiteral("42090"));
    EXPECT_EQ(window->engine().getCallState(), CallState::Idle);
}

// Events from other threads with odd callers: queued in order, shown on the window's thread.
TEST_F(MainWindowTest, EventsFromOtherThreadsArriveInOrderWithOddCallers)
{
    ModalAnswers modals;
    openWindow();
    const QString odd = QStringLiteral("\"Žofie \\\"Q\\\" %s %d\" <sip:ž@x>");
    std::thread([&] {
        window->onIncomingCall(odd);
        window->onCallDisconnected();
    }).join();
    ASSERT_TRUE(waitFor([&] { return statusText().contains(u"Žofie"); }));
    EXPECT_TRUE(waitFor([&] { return window->incomingDialog() == nullptr; }, 2000));
    EXPECT_EQ(window->missedCaller(), QStringLiteral("\"Žofie \\\"Q\\\" %s %d\" <sip:ž>"));
    EXPECT_TRUE(waitFor([&] { return statusText().endsWith(window->missedCaller()); }, 2000));

    std::thread([&] { window->onIncomingCall(QStringLiteral("no at sign at all")); }).join();
    EXPECT_TRUE(waitFor([&] { return window->incomingDialog() && window->incomingDialog()->isVisible(); }));
    EXPECT_EQ(window->missedCaller(), QStringLiteral("no at sign at all"));
    std::thread([&] { window->onCallDisconnected(); }).join();
    EXPECT_TRUE(waitFor([&] { return window->incomingDialog() == nullptr; }));
    EXPECT_EQ(modals.seen().size(), 0u);
}

TEST_F(MainWindowTest, AccountPagesOpenWithAFreshSessionEachTime)
{
    ModalAnswers modals;
    openWindow();
    QTest::mouseClick(child<QPushButton>("speedDialButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return openedUrls.size() == 1; }));
    QTest::mouseClick(child<QPushButton>("callReportButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return openedUrls.size() == 2; }));
    const QRegularExpression page(
        QStringLiteral("^%1/(rychle_kontakty|hovory)\\.html\\?id=[0-9a-f]{32}$")
            .arg(QRegularExpression::escape(QString::fromUtf8(BuildSettings::accountPagesBaseUrl))));
    for (const QString& url : openedUrls)
        EXPECT_TRUE(page.match(url).hasMatch()) << url.toStdString();
    EXPECT_NE(openedUrls[0].section(u'=', 1), openedUrls[1].section(u'=', 1));

    stopSimulator();
    modals.answer(QDialog::Accepted);
    QTest::mouseClick(child<QPushButton>("smsButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return modals.pending() == 0; }));
    EXPECT_EQ(openedUrls.size(), 2);
    EXPECT_EQ(modals.seen().size(), 1u);
}

// The hand-over as the program wires it: a second start of the program asks the running copy,
// which brings its window back from wherever it was and takes the number of a link into its
// number box, without calling it.
TEST_F(MainWindowTest, ASecondStartOfTheProgramRaisesTheWindowAndHandsOverItsLink)
{
    ModalAnswers modals;
    openWindow();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    SingleInstance instance(runtime.path());
    ASSERT_TRUE(instance.tryLock());
    QObject::connect(&instance, &SingleInstance::raiseRequested, window.get(), &CRudeZudizDlg::restoreWindow);
    QObject::connect(&instance, &SingleInstance::numberHandedOver, window.get(), &CRudeZudizDlg::setNumber);
    ASSERT_TRUE(instance.listen());
    const int verificationsBefore = requestCount(QStringLiteral("call"));

    const auto startSecond = [&](const QStringList& arguments) {
        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(KAVREN_EXECUTABLE), arguments);
        EXPECT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(second.exitCode(), 0);
    };

    window->showMinimized();
    ASSERT_TRUE(waitFor([&] { return window->isMinimized() || window->isHidden(); }, 2000));
    startSecond({});
    EXPECT_TRUE(waitFor([&] { return window->isVisible() && !window->isMinimized(); }, 3000));
    EXPECT_TRUE(numberBox()->currentText().isEmpty());

    window->showMinimized();
    ASSERT_TRUE(waitFor([&] { return window->isMinimized() || window->isHidden(); }, 2000));
    startSecond({QStringLiteral("tel:+420 5000")});
    EXPECT_TRUE(waitFor([&] { return numberBox()->currentText() == QStringLiteral("+4205000"); }, 3000))
        << numberBox()->currentText().toStdString();
    EXPECT_TRUE(window->isVisible() && !window->isMinimized());

    // A link that is no plain number leaves the box as it was (it only raises the window, which is
    // how the test knows the hand-over has been dealt with).
    window->showMinimized();
    ASSERT_TRUE(waitFor([&] { return window->isMinimized() || window->isHidden(); }));
    startSecond({QStringLiteral("tel:4205000$(reboot)")});
    EXPECT_TRUE(waitFor([&] { return window->isVisible() && !window->isMinimized(); }));
    EXPECT_EQ(numberBox()->currentText(), QStringLiteral("+4205000"));

    EXPECT_EQ(window->engine().getCallState(), CallState::Idle);
    EXPECT_EQ(requestCount(QStringLiteral("call")), verificationsBefore);
    EXPECT_EQ(modals.seen().size(), 0u);
}

TEST_F(MainWindowTest, ARefusedRegistrationShowsTheFixedErrorAndKeepsCallingOff)
{
    ModalAnswers modals;
    modals.answer(QDialog::Accepted);
    ASSERT_TRUE(config.authorize(QString::fromLatin1(strangerPin), config.languages().first()));
    openWindowUnregistered();
    EXPECT_EQ(labelText("registrationLabel"), text("IDS_REGISTRATION_PROCESS"));
    ASSERT_TRUE(waitFor([&] { return modals.pending() == 0; }, 40000));
    const QString status = labelText("registrationLabel");
    EXPECT_TRUE(status == formatText(text("IDS_REGISTRATION_STATUS"), QStringLiteral("Forbidden")) ||
                status == formatText(text("IDS_REGISTRATION_STATUS"), QStringLiteral("Unauthorized")))
        << status.toStdString();
    EXPECT_TRUE(modals.seen(0).text.startsWith(
        u"Nastala chyba během SIP registrace, funkce telefonu budou omezeny\n\nChyba: "));
    EXPECT_FALSE(callButton()->isEnabled());
    EXPECT_FALSE(hangupButton()->isEnabled());
}

// The engine reports every failed try of an outage; the customer gets one error window for it,
// the status line follows every report, and a new kind of failure (the account refused) gets
// its own window.
TEST_F(MainWindowTest, AnOutageOfTheSipServerShowsOneErrorWindow)
{
    ModalAnswers modals;
    openWindow();
    const auto report = [&](int code, const char* phrase) {
        std::thread([&] {
            window->onRegistrationStatus(QString(), code, QString::fromLatin1(phrase));
        }).join();
        const QString status = formatText(text("IDS_REGISTRATION_STATUS"), QString::fromLatin1(phrase));
        EXPECT_TRUE(waitFor([&] { return labelText("registrationLabel") == status; })) << phrase;
    };
    struct Step
    {
        int code;
        const char* phrase;
        std::size_t windowsSoFar;
    };
    const Step steps[] = {
        {408, "Request Timeout", 1}, {408, "Request Timeout", 1},
        {408, "Request Timeout", 1}, {200, "OK", 1},
        {408, "Request Timeout", 2}, {500, "Server Internal Error", 3},
        {403, "Forbidden", 4},       {403, "Forbidden", 4},
    };
    for (const Step& step : steps) {
        if (step.windowsSoFar > modals.seen().size() + modals.pending())
            modals.answer(QDialog::Accepted);
        report(step.code, step.phrase);
        EXPECT_EQ(modals.seen().size(), step.windowsSoFar) << step.code;
        if (step.code != 200) {
            EXPECT_TRUE(modals.seen().back().text.endsWith(QString::fromLatin1(step.phrase)));
        }
    }
    EXPECT_TRUE(callButton()->isEnabled()) << "the engine stays registered as far as the window knows";
}

// No sound server at all: the mixer's failure is shown once, the window opens without its
// mixer controls, registers and still places calls.
TEST_F(MainWindowTest, WithoutASoundServerTheWindowOpensWithoutMixerControls)
{
    pulse().stop();
    ModalAnswers modals;
    modals.answer(QDialog::Accepted);
    openWindow();
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_TRUE(modals.seen(0).text.startsWith(formatText(text("IDS_ERROR_AUDIOMIXER_INIT"), QString())))
        << modals.seen(0).text.toStdString();
    EXPECT_FALSE(child<QSlider>("speakerSlider")->isEnabled());
    EXPECT_FALSE(child<QSlider>("micSlider")->isEnabled());
    EXPECT_TRUE(child<QCheckBox>("boostCheck")->isHidden());
    EXPECT_TRUE(callButton()->isEnabled());
}

// Hidden in the tray the window keeps running; only the confirmed quit ends its run.
TEST_F(MainWindowTest, TheWindowRunsOnWhileHiddenUntilTheQuitIsConfirmed)
{
    ModalAnswers modals;
    openWindow();
    // Idle, the levels cannot move: nobody asks for them. The echo test moves them.
    EXPECT_FALSE(window->isPollingLevels());
    QTest::mouseClick(child<QCheckBox>("echoCheck"), Qt::LeftButton);
    EXPECT_TRUE(window->engine().isEchoTest());
    EXPECT_TRUE(window->isPollingLevels());
    bool ranWhileHidden = false;
    bool polledWhileHidden = true;
    bool polledAfterRestore = false;
    QTimer::singleShot(100, window.get(), [&] { window->hide(); });
    QTimer::singleShot(600, window.get(), [&] {
        ranWhileHidden = window->isHidden();
        polledWhileHidden = window->isPollingLevels();
        window->restoreWindow();
        polledAfterRestore = window->isPollingLevels();
        QTest::mouseClick(child<QCheckBox>("echoCheck"), Qt::LeftButton);
        modals.answer(QDialog::Accepted);
        window->close();
    });
    EXPECT_EQ(window->exec(), QDialog::Accepted);
    EXPECT_TRUE(ranWhileHidden);
    EXPECT_FALSE(polledWhileHidden) << "nobody sees the meters of a hidden window";
    EXPECT_TRUE(polledAfterRestore);
    EXPECT_FALSE(window->engine().isEchoTest());
    EXPECT_FALSE(window->isPollingLevels());
    EXPECT_EQ(modals.seen(0).text, text("IDS_QUIT_APP"));
}

// A click or a double click on the tray icon brings the hidden window back; the tray's quit asks
// the quit question also while the window hides: No runs on, Yes ends the window's run.
TEST_F(MainWindowTest, TheTrayRestoresTheWindowAndItsQuitAsksAlsoWhileTheWindowHides)
{
    ModalAnswers modals;
    openWindow();
    ASSERT_NE(window->trayController(), nullptr);
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        window->hide();
        window->trayController()->activate(reason);
        EXPECT_TRUE(window->isVisible() && !window->isMinimized()) << int(reason);
    }
    QTimer::singleShot(100, window.get(), [&] {
        window->hide();
        modals.answer(QDialog::Rejected).answer(QDialog::Accepted);
        window->trayController()->quitAction()->trigger();
        QTimer::singleShot(300, window.get(), [&] {
            EXPECT_EQ(modals.seen().size(), 1u);
            EXPECT_TRUE(window->isHidden());
            window->trayController()->quitAction()->trigger();
        });
    });
    EXPECT_EQ(window->exec(), QDialog::Accepted);
    ASSERT_EQ(modals.seen().size(), 2u);
    EXPECT_EQ(modals.seen(1).text, text("IDS_QUIT_APP"));
}

// The device in use is pulled out: the status line says so, the sound goes to the server's default
// and the sliders work on it.
TEST_F(MainWindowTest, ADeviceInUsePulledOutIsNamedAndTheSlidersFollowTheDefault)
{
    ModalAnswers modals;
    openWindow();
    const QString headset = QString::fromLatin1(PulseAudioServer::headsetName);
    const auto idOf = [](const std::vector<AudioDevice>& devices, const QString& name) {
        for (const AudioDevice& device : devices)
            if (device.name == name)
                return device.id;
        return -1;
    };
    VoipEngine& engine = window->engine();
    ASSERT_TRUE(pulse().plugHeadset());
    ASSERT_TRUE(waitFor([&] { return idOf(engine.getCaptureDevices(), headset) >= 0; }));
    engine.setAudioDevices(idOf(engine.getCaptureDevices(), headset),
                           idOf(engine.getPlaybackDevices(), headset));

    ASSERT_TRUE(pulse().unplugHeadset());
    EXPECT_TRUE(waitFor([&] { return statusText() == formatText(text("IDS_SOUND_DEVICE_LOST"), headset); }))
        << statusText().toStdString();
    // The headset's sink and source go one after the other; the default takes over from both.
    const auto playbackInUse = [&] {
        AudioDevice capture, playback;
        engine.getAudioDevices(capture, playback);
        return playback.name;
    };
    EXPECT_TRUE(waitFor([&] {
        return playbackInUse() == QString::fromLatin1(PulseAudioServer::speakerName);
    })) << playbackInUse().toStdString();
    // The mixer is read again for the default once the sound server has settled.
    EXPECT_TRUE(waitFor([&] { return child<QSlider>("speakerSlider")->isEnabled(); }));
    EXPECT_TRUE(waitFor([&] { return child<QSlider>("micSlider")->isEnabled(); }));
    EXPECT_EQ(modals.seen().size(), 0u) << "no dialog for a card pulled out";
}
