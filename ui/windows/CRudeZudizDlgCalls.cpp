// The calling half of the main window: number box, dial pad, call and hang-up, the engine's
// events, the call timer, the credit refresh and the incoming call window.

#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/Log.h"
#include "app/VoipLangText.h"
#include "calls/CallDisplay.h"
#include "ui/controls/CLabel.h"
#include "ui/desktop/DesktopNotifier.h"
#include "ui/windows/CRudeZudizDlg.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/VoipIncommingCallDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int maxRecentNumbers = 5;

QString codecLabel(const VoipEngine& engine)
{
    const CodecInfo* codec = engine.getSelectedCodec();
    return codec ? codec->label : QString();
}

} // namespace

void CRudeZudizDlg::updateControls()
{
    updateLevelPolling();
    updateTrayState();
    if (!m_engine->isRegistered()) {
        m_callButton->setEnabled(false);
        m_hangupButton->setEnabled(false);
        return;
    }
    switch (m_engine->getCallState()) {
    case CallState::Idle:
        if (isCheckingCall()) {
            // The status shows the number being checked; Hangup gives up on it.
            m_callButton->setEnabled(false);
            m_hangupButton->setEnabled(true);
            break;
        }
        m_callButton->setEnabled(true);
        m_hangupButton->setEnabled(false);
        if (!m_missedCaller.isEmpty())
            m_statusLabel->setText(
                formatText(text("IDS_MISSED_CALL"),
                           QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                           m_missedCaller));
        else if (!m_callFailure.isEmpty())
            m_statusLabel->setText(m_callFailure);
        else if (m_firstCall)
            m_statusLabel->setText(text("IDS_FIRST_CALL"));
        else
            m_statusLabel->setText(text("IDS_SELECT_CONTACT"));
        m_callTimerLabel->clear();
        break;
    case CallState::Calling:
    case CallState::Connected:
        m_callButton->setEnabled(false);
        m_hangupButton->setEnabled(true);
        m_hangupButton->setFocus();
        break;
    case CallState::Incoming:
        m_callButton->setEnabled(true);
        m_hangupButton->setEnabled(true);
        break;
    }
}

void CRudeZudizDlg::onCall()
{
    try {
        if (m_engine->getCallState() == CallState::Incoming) {
            m_engine->answerCall();
            return;
        }
        // A second press while the number is checked starts nothing.
        if (isCheckingCall())
            return;
        const QString number = CallDisplay::cleanNumber(m_numberBox->currentText());
        m_numberBox->setEditText(number);
        m_config.makeSipUri(number); // an empty number is refused here, before any request
        startCallCheck(number);
    } catch (const Exception& e) {
        showCallError(e.message());
    }
}

void CRudeZudizDlg::showCallError(const QString& message)
{
    const char* key =
        m_engine->getCallState() == CallState::Incoming ? "IDS_INCOMMING_ERROR" : "IDS_CALL_ERROR";
    showError(m_texts, text(key), message);
}

// Newest first, at most five above the separator, each number once.
void CRudeZudizDlg::rememberNumber(const QString& number)
{
    const QString separator = CallDisplay::separatorLine();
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
    if (recent > maxRecentNumbers)
        m_numberBox->removeItem(recent - 1);
    m_numberBox->setCurrentIndex(0);
}

void CRudeZudizDlg::setNumber(const QString& number)
{
    m_numberBox->setEditText(number);
}

void CRudeZudizDlg::onDialKey(QChar key)
{
    switch (m_engine->getCallState()) {
    case CallState::Idle:
        m_numberBox->setEditText(m_numberBox->currentText() + key);
        break;
    case CallState::Connected:
        m_engine->sendDTMF(QString(key));
        break;
    default:
        break;
    }
}

void CRudeZudizDlg::onHangup()
{
    if (isCheckingCall()) {
        cancelCallCheck();
        return;
    }
    if (m_engine->getCallState() == CallState::Incoming)
        m_ringing = false; // turned away, not missed
    if (m_engine->getCallState() != CallState::Idle)
        m_engine->hangupCall();
}

void CRudeZudizDlg::onClear()
{
    m_numberBox->lineEdit()->selectAll();
    m_numberBox->lineEdit()->del();
    m_numberBox->setFocus();
}

// --- Engine events: queued to the window's thread, in order ---

void CRudeZudizDlg::onRegistrationStatus(const QString&, int statusCode, const QString& statusText)
{
    post([this, statusCode, statusText] { handleRegistrationStatus(statusCode, statusText); });
}

bool CRudeZudizDlg::isAlive()
{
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
    post([this, statusCode, reasonPhrase] { handleCallFailed(statusCode, reasonPhrase); });
}

void CRudeZudizDlg::onCallDisconnected()
{
    post([this] { handleCallDisconnected(); });
}

void CRudeZudizDlg::onLinkQuality(int roundTripMs, const QString&)
{
    post([this, roundTripMs] { handleLinkQuality(roundTripMs); });
}

// The engine keeps trying after a failure; its repeated reports of the same failure show only in
// the status line, so an outage brings one error window (another reason brings its own).
void CRudeZudizDlg::handleRegistrationStatus(int statusCode, const QString& statusText)
{
    m_registrationLabel->setText(formatText(text("IDS_REGISTRATION_STATUS"), statusText));
    updateControls();
    // The engine keeps trying after a failure: the same failure again, or any failure while the
    // error window is open, only updates the status line.
    if (statusCode == 200) {
        m_registrationFailure = 0;
        return;
    }
    if (statusCode == m_registrationFailure || m_registrationErrorOpen)
        return;
    m_registrationFailure = statusCode;
    m_registrationErrorOpen = true;
    showError(m_texts, u"Nastala chyba během SIP registrace, funkce telefonu budou omezeny\n\nChyba: %s",
              statusText);
    m_registrationErrorOpen = false;
}

void CRudeZudizDlg::handleIncomingCall(const QString& remoteInfo)
{
    const QString caller = CallDisplay::callerOf(remoteInfo);
    const QString announcement = formatText(text("IDS_INCOMMING_CALL"), caller);
    m_statusLabel->setText(announcement);
    m_missedCaller = caller;
    // An incoming call has no price of its own: the last outgoing call's is not shown for it.
    m_callInfo = CallInfo{};
    m_incomingCaller = caller;
    m_callFailure.clear();
    m_incomingDlg = std::make_unique<VoipIncommingCallDlg>(m_engine.get(), announcement, m_texts);
    connect(m_incomingDlg.get(), &VoipIncommingCallDlg::rejectPressed, this, [this] { m_ringing = false; });
    scheduleIncomingDialog(true);
    updateControls();
    m_ringing = true;
    m_notifier->showIncomingCall(text("IDS_NOTIFY_INCOMING"), caller, text("IDS_NOTIFY_ANSWER"),
                                 text("IDS_NOTIFY_REJECT"));
}

void CRudeZudizDlg::handleInvitingCall()
{
    m_statusLabel->setText(formatText(text("IDS_INVITING_CALL"), codecLabel(*m_engine), m_callInfo.callText,
                                      m_callInfo.pricePerMinute));
    m_missedCaller.clear();
    updateControls();
}

void CRudeZudizDlg::handleCallConfirmed()
{
    showCallCost(0.0);
    if (m_incomingDlg)
        scheduleIncomingDialog(false);
    m_callTimer.start(CallDisplay::msToNextSecond(m_engine->getCallStartTick(), VoipEngine::tickCount()));
    m_creditTimer.start();
    m_missedCaller.clear();
    updateControls();
    restoreWindow();
    m_ringing = false;
    m_notifier->closeIncomingCall();
}

// The end text stays for a moment before the idle text replaces it.
void CRudeZudizDlg::handleCallDisconnected()
{
    m_callTimer.stop();
    updateLevelPolling();
    if (m_incomingDlg)
        scheduleIncomingDialog(false);
    m_firstCall = false;
    m_statusLabel->setText(m_callFailure.isEmpty() ? text("IDS_HANGUP_CALL") : m_callFailure);
    m_hangupTextTimer.start();
    m_notifier->closeIncomingCall();
    // A call the customer turned away here is no missed call for the desktop.
    if (m_ringing)
        m_notifier->showMissedCall(text("IDS_NOTIFY_MISSED"), m_missedCaller);
    m_ringing = false;
}

// The server's reason stays in the status line until the next call, so that a customer who looks
// up after the ringing stopped still reads why.
void CRudeZudizDlg::handleCallFailed(int statusCode, const QString& reasonPhrase)
{
    m_callFailure = formatText(text(CallDisplay::failureKey(statusCode)), statusCode, reasonPhrase);
}

void CRudeZudizDlg::handleLinkQuality(int roundTripMs)
{
    m_linkQualityLabel->setText(
        formatText(text("IDS_LINK_QUALITY"), roundTripMs, text(CallDisplay::qualityKey(roundTripMs))));
}

// An outgoing call shows its destination, price per minute and cost so far; an answered incoming
// call shows who called (its duration runs in the call timer).
void CRudeZudizDlg::showCallCost(double cost)
{
    if (!m_incomingCaller.isEmpty()) {
        m_statusLabel->setText(formatText(text("IDS_INCOMMING_CALL"), m_incomingCaller));
        return;
    }
    m_statusLabel->setText(formatText(text("IDS_SUCCESS_INVITE"), codecLabel(*m_engine), m_callInfo.callText,
                                      m_callInfo.pricePerMinute, cost));
}

void CRudeZudizDlg::onCallTimer()
{
    const std::uint32_t startTick = m_engine->getCallStartTick();
    const std::uint32_t now = VoipEngine::tickCount();
    m_callTimer.start(CallDisplay::msToNextSecond(startTick, now));
    try {
        const std::uint32_t s = CallDisplay::elapsedSeconds(startTick, now);
        const int hours = int(s / 3600);
        const int minutes = int(s / 60) - hours * 60;
        const int seconds = int(s % 60);
        m_callTimerLabel->setText(formatText(text("IDS_CALL_TIMER"), hours, minutes, seconds));
        showCallCost(CallDisplay::estimatedCost(s, m_callInfo));
    } catch (const Exception& e) {
        logError(u"%s", e.message());
    }
}

// During a call and once after it; a failed refresh keeps the last credit and tries again.
void CRudeZudizDlg::onCreditTimer()
{
    refreshCredit();
}

void CRudeZudizDlg::scheduleIncomingDialog(bool pending)
{
    m_incomingPending = pending;
    m_incomingTimer.start();
}

void CRudeZudizDlg::onIncomingTimer()
{
    m_incomingTimer.stop();
    if (m_incomingPending) {
        if (m_incomingDlg) {
            m_incomingDlg->show();
            // The desktop marks the window as asking for attention (urgency hint).
            QApplication::alert(m_incomingDlg.get());
        }
    } else {
        m_incomingDlg.reset();
    }
}
