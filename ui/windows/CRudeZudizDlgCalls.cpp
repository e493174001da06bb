// The calling half of the main window: the customer's presses, the engine's events handed to the
// call model, the call and end-text timers, the incoming call window and the desktop's
// notifications.

#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/VoipLangText.h"
#include "calls/CallDisplay.h"
#include "ui/desktop/DesktopNotifier.h"
#include "ui/windows/CRudeZudizDlg.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/VoipIncommingCallDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>

namespace {

constexpr int maxRecentNumbers = 5;

CallPanel::Clock::time_point now()
{
    return CallPanel::Clock::now();
}

} // namespace

// Serves both the Call button and Return. The model picks the action from the call state and the
// text of the box. A new call is not placed here: the number goes to the account service first,
// and onCallChecked() sends the invitation once the reply is good.
void CRudeZudizDlg::onCall()
{
    const CallPanel::CallPress press =
        m_panel.callPressed(m_engine->getCallState(), m_numberBox->currentText());
    try {
        switch (press.action) {
        case CallPanel::CallPress::Action::Answer:
            m_engine->answerCall();
            break;
        case CallPanel::CallPress::Action::StartsNone:
            break;
        case CallPanel::CallPress::Action::Check:
            // The box may hold a whole contact line with its "~" parts, so it is set to the number
            // the model took from it.
            m_numberBox->setEditText(press.number);
            // Called only for its exception; inviteCheckedNumber() builds the address again after
            // the check.
            m_config.makeSipUri(press.number); // an empty number is refused here, before any request
            startCallCheck(press.number);
            break;
        }
    } catch (const Exception& e) {
        showCallError(e.message());
    }
}

void CRudeZudizDlg::showCallError(const QString& message)
{
    showErrorText(m_texts, m_panel.callErrorText(message, m_engine->getCallState()));
}

// Newest first, at most five above the separator, each number once.
void CRudeZudizDlg::rememberNumber(const QString& number)
{
    const QString separator = CallDisplay::separatorLine();
    // The search ends at the separator, so a contact below it is never removed, even if its text
    // equals the number. Removing the old entry and inserting it at the top moves a repeated
    // number to the front.
    for (int i = 0; i < m_numberBox->count() && m_numberBox->itemText(i) != separator; ++i) {
        if (m_numberBox->itemText(i) == number) {
            m_numberBox->removeItem(i);
            break;
        }
    }
    m_numberBox->insertItem(0, number);
    int recent = 0;
    while (recent < m_numberBox->count() && m_numberBox->itemText(recent) != separator)
        ++recent;
    // One call adds at most one entry, so removing one is enough. With A to E remembered, calling
    // F makes six, and index 5, the oldest, goes; calling C again leaves five, and nothing goes.
    if (recent > maxRecentNumbers)
        m_numberBox->removeItem(recent - 1);
    // Inserting and removing items can shift the current index, so the first entry is selected to
    // put the called number back in the edit field.
    m_numberBox->setCurrentIndex(0);
}

void CRudeZudizDlg::setNumber(const QString& number)
{
    m_numberBox->setEditText(number);
}

void CRudeZudizDlg::onDialKey(QChar key)
{
    switch (CallPanel::dialKeyPressed(m_engine->getCallState())) {
    case CallPanel::DialAction::Type:
        // The digit is added at the end, wherever the cursor stands. Keyboard digits do not come
        // this way in this state, because eventFilter() lets them through to the focused control.
        m_numberBox->setEditText(m_numberBox->currentText() + key);
        break;
    case CallPanel::DialAction::SendDtmf:
        m_engine->sendDTMF(QString(key));
        break;
    case CallPanel::DialAction::None:
        break;
    }
}

void CRudeZudizDlg::onHangup()
{
    // While a number is still being checked, the press withdraws the request and the engine is not
    // involved. After hangupCall() nothing is drawn here; handleCallDisconnected() does that when
    // the engine's event arrives.
    switch (m_panel.hangupPressed(m_engine->getCallState())) {
    case CallPanel::HangupAction::CancelCheck:
        cancelCallCheck();
        break;
    case CallPanel::HangupAction::HangUp:
        m_engine->hangupCall();
        break;
    case CallPanel::HangupAction::None:
        break;
    }
}

void CRudeZudizDlg::onClear()
{
    // Only the edit field is emptied, the list stays. lineEdit() is null unless the box is
    // editable.
    m_numberBox->lineEdit()->selectAll();
    m_numberBox->lineEdit()->del();
    m_numberBox->setFocus();
}

// --- Engine events: queued to the window's thread, in order ---

void CRudeZudizDlg::onRegistrationStatus(const QString&, int statusCode, const QString& statusText)
{
    // The strings are captured by value, because the caller's references may be gone by the time
    // the queued work runs. The other reports follow the same rule.
    post([this, statusCode, statusText] { handleRegistrationStatus(statusCode, statusText); });
}

bool CRudeZudizDlg::isAlive()
{
    // Answered directly on the asking thread instead of being queued, which is why the flag is
    // atomic. It turns false as soon as the destructor starts.
    return m_alive;
}

void CRudeZudizDlg::onIncomingCall(const QString& remoteInfo)
{
    post([this, remoteInfo] { handleIncomingCall(remoteInfo); });
}

void CRudeZudizDlg::onInvitingCall(const QString&)
{
    post([this] { handleInvitingCall(); });
}

void CRudeZudizDlg::onCallConfirmed(const QString&)
{
    post([this] { handleCallConfirmed(); });
}

void CRudeZudizDlg::onCallFailed(int statusCode, const QString& reasonPhrase)
{
    // Only the model takes note of the failure; no drawing follows until another event renders.
    post([this, statusCode, reasonPhrase] { m_panel.callFailed(statusCode, reasonPhrase); });
}

void CRudeZudizDlg::onCallDisconnected()
{
    post([this] { handleCallDisconnected(); });
}

void CRudeZudizDlg::onLinkQuality(int roundTripMs, const QString&)
{
    post([this, roundTripMs] { handleLinkQuality(roundTripMs); });
}

// The error window is modal: reports that come while it is open update the registration line.
void CRudeZudizDlg::handleRegistrationStatus(int statusCode, const QString& statusText)
{
    const std::optional<QString> error = m_panel.registrationReported(statusCode, statusText, now());
    // Drawn before the error window opens, since that call does not return until the window is
    // closed. Further reports can enter this handler meanwhile, and the model learns of the
    // closing only afterwards.
    render();
    if (!error)
        return;
    showErrorText(m_texts, *error);
    m_panel.registrationErrorClosed();
}

void CRudeZudizDlg::handleIncomingCall(const QString& remoteInfo)
{
    // The model must know the call first, because the announcement and the caller's name below are
    // read from it.
    m_panel.incomingCall(remoteInfo);
    // The window is only created here; onIncomingTimer() shows it after the wait. A window left
    // from an earlier call is destroyed by the assignment.
    m_incomingDlg = std::make_unique<VoipIncommingCallDlg>(m_engine.get(), m_panel.announcement(), m_texts);
    connect(m_incomingDlg.get(), &VoipIncommingCallDlg::rejectPressed, this,
            [this] { m_panel.turnedAwayHere(); });
    m_incomingTimer.start();
    render();
    m_notifier->showIncomingCall(text("IDS_NOTIFY_INCOMING"), m_panel.caller(), text("IDS_NOTIFY_ANSWER"),
                                 text("IDS_NOTIFY_REJECT"));
}

void CRudeZudizDlg::handleInvitingCall()
{
    m_panel.callInviting();
    render();
}

void CRudeZudizDlg::handleCallConfirmed()
{
    m_panel.callConfirmed();
    // The incoming-call window is not deleted here; the restarted timer lets onIncomingTimer() do
    // it when the model no longer wants the window. For an outgoing call there is usually none.
    if (m_incomingDlg)
        m_incomingTimer.start();
    startCallTimer();
    m_creditTimer.start();
    render();
    restoreWindow();
    m_notifier->closeIncomingCall();
}

// The end text stays for a moment before the idle text replaces it.
void CRudeZudizDlg::handleCallDisconnected()
{
    // Stopped first, so that no later tick counts on after the end. The credit timer is left
    // running on purpose, and onCreditResult() stops it.
    m_callTimer.stop();
    const bool missed = m_panel.callDisconnected(QDateTime::currentDateTime());
    if (m_incomingDlg)
        m_incomingTimer.start();
    m_hangupTextTimer.start();
    render();
    m_notifier->closeIncomingCall();
    if (missed)
        m_notifier->showMissedCall(text("IDS_NOTIFY_MISSED"), m_panel.missedCaller());
}

void CRudeZudizDlg::handleLinkQuality(int roundTripMs)
{
    m_panel.linkQuality(roundTripMs);
    render();
}

// Each tick is aimed just past the next second of the call, so each second shows once.
void CRudeZudizDlg::startCallTimer()
{
    const std::uint32_t startTick = m_engine->getCallStartTick();
    const std::uint32_t nowTick = VoipEngine::tickCount();
    // The delay is worked out anew each time, so lateness does not add up. With a start at 10000
    // and the clock at 12300, the next edge is 13000, so the wait is a little over 700 ms.
    m_callTimer.start(
        CallDisplay::msToNextTick(startTick, nowTick, std::uint32_t(m_options.timers.call.count())));
}

void CRudeZudizDlg::onCallTimer()
{
    // The time comes from the start tick and not from counting ticks: if the window is held up
    // from second 3 until 6.2, it next shows 6, not 4.
    const std::uint32_t elapsed =
        CallDisplay::elapsedSeconds(m_engine->getCallStartTick(), VoipEngine::tickCount());
    startCallTimer();
    m_panel.callSecond(elapsed, now());
    render();
}

void CRudeZudizDlg::onHangupTextTimer()
{
    // Neither an incoming nor an outgoing call stops this timer in its handler, so the tick can
    // fall into a new call. The text then shown is the model's choice.
    m_panel.hangupTextElapsed(now());
    render();
}

// The incoming call window appears, or goes, on its own timer's tick.
void CRudeZudizDlg::onIncomingTimer()
{
    m_incomingTimer.stop();
    // One timer serves both directions, and the model is asked at the tick, not when the timer was
    // started. A call that is already over by then loses its window without its ever being shown.
    if (!m_panel.isIncomingWindowWanted()) {
        m_incomingDlg.reset();
        return;
    }
    if (m_incomingDlg) {
        m_incomingDlg->show();
        // The desktop marks the window as asking for attention (urgency hint).
        QApplication::alert(m_incomingDlg.get());
    }
}

void CRudeZudizDlg::createNotifier()
{
    m_notifier = std::make_unique<DesktopNotifier>(m_options.notificationBus);
    connect(m_notifier.get(), &DesktopNotifier::answerRequested, this,
            &CRudeZudizDlg::answerFromNotification);
    connect(m_notifier.get(), &DesktopNotifier::rejectRequested, this,
            &CRudeZudizDlg::rejectFromNotification);
}

// The notification's actions do what the incoming-call window's buttons do.
void CRudeZudizDlg::answerFromNotification()
{
    // The notification can outlast the call's ringing, so a late press is ignored unless the call
    // is still incoming.
    if (m_engine->getCallState() != CallState::Incoming)
        return;
    if (m_incomingDlg)
        m_incomingDlg->onAnswer();
    else
        m_engine->answerCall();
}

void CRudeZudizDlg::rejectFromNotification()
{
    if (m_engine->getCallState() != CallState::Incoming)
        return;
    // Noted before the call is ended, so the model knows of it when callDisconnected() decides
    // whether the call was missed. It is needed here because without an incoming-call window no
    // rejectPressed signal would report it.
    m_panel.turnedAwayHere();
    if (m_incomingDlg)
        m_incomingDlg->onReject();
    else
        m_engine->hangupCall();
}
