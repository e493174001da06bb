// The main window's requests to the account service: the check of a number before a call, the
// credit refresh and the web session of the account pages. Each runs on the account worker; the
// window keeps painting and answering meanwhile and takes the reply when it comes.

#include "BuildSettings.h"
#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/Log.h"
#include "app/VoipLangText.h"
#include "ui/windows/CRudeZudizDlg.h"
#include "ui/windows/ShowError.h"

#include <QLabel>
#include <QPushButton>
#include <optional>

// The status shows the number while the service checks it; Call waits, Hangup gives up.
void CRudeZudizDlg::startCallCheck(const QString& number)
{
    const bool started = m_worker.start(
        AccountPurpose::CallCheck, m_config, this,
        [number](VoipConfig& config) { return config.verifyCall(number); },
        [this, number](const AccountReply<CallInfo>& reply) { onCallChecked(number, reply); });
    if (!started)
        return;
    m_panel.callCheckStarted(number);
    render();
    updateBusyCursor();
}

void CRudeZudizDlg::onCallChecked(const QString& number, const AccountReply<CallInfo>& reply)
{
    // A call that came in meanwhile is the one the customer has now: no second one is placed.
    std::optional<QString> failure;
    if (!reply.ok()) {
        failure = reply.error;
        m_panel.callCheckEnded();
    } else if (m_engine->getCallState() == CallState::Idle) {
        failure = inviteCheckedNumber(number, *reply.result);
    } else {
        m_panel.callCheckEnded();
    }
    updateBusyCursor();
    // The buttons follow the call at once: the inviting event is queued, and until it arrives a
    // second press would try a second call beside the first.
    render();
    if (failure)
        showCallError(*failure);
}

// The INVITE leaves before the window touches its widgets: the list, the cursor and the buttons
// cost a few tenths of a millisecond that the callee would otherwise wait. The number is
// remembered even when the engine refuses the call.
std::optional<QString> CRudeZudizDlg::inviteCheckedNumber(const QString& number, const CallInfo& tariff)
{
    std::optional<QString> failure;
    m_panel.callPriced(tariff);
    try {
        m_engine->inviteCall(m_config.makeSipUri(number));
        m_panel.callPlaced();
    } catch (const Exception& e) {
        failure = e.message();
        m_panel.callCheckEnded();
    }
    rememberNumber(number);
    return failure;
}

void CRudeZudizDlg::cancelCallCheck()
{
    m_worker.cancel(AccountPurpose::CallCheck);
    logInfo(u"[CRudeZudizDlg::onHangup] The check of the number was cancelled");
    updateBusyCursor();
    render();
}

// Right after the login the credit is the login's own (no request); later it is asked for.
void CRudeZudizDlg::showCredit()
{
    if (m_config.creditFresh())
        m_panel.creditKnown(m_config.getCreditValue());
    else
        refreshCredit();
}

// One refresh at a time: a tick that finds the last one still unanswered leaves it be. The
// outage's books are kept on the worker's thread, where a failure logs itself.
void CRudeZudizDlg::refreshCredit()
{
    m_worker.start(
        AccountPurpose::Credit, m_config, this,
        [outage = m_creditOutage](VoipConfig& config) {
            return outage->refresh([&config] { return config.getCreditValue(); });
        },
        [this, askedInCall = m_engine->getCallState() != CallState::Idle](
            const AccountReply<std::optional<double>>& reply) { onCreditResult(reply, askedInCall); });
}

// Every credit answer ends here; a failure keeps the last credit shown (the outage logged it once).
void CRudeZudizDlg::onCreditResult(const AccountReply<std::optional<double>>& reply, bool askedInCall)
{
    if (!reply.ok()) {
        logError(u"%s", reply.error);
        return;
    }
    const std::optional<double>& credit = *reply.result;
    if (credit)
        m_config.adoptAccount(reply.config);
    if (m_panel.creditAnswered(credit, askedInCall, m_engine->getCallState()))
        m_creditTimer.stop();
    render();
}

void CRudeZudizDlg::onAccountPage(const char* path)
{
    const QString pagePath = QString::fromLatin1(path);
    const bool started = m_worker.start(
        AccountPurpose::WebSession, m_config, this,
        [](VoipConfig& config) { return config.getWebSessionId(); },
        [this, pagePath](const AccountReply<QString>& reply) { onWebSession(pagePath, reply); });
    if (!started)
        return;
    setAccountPagesEnabled(false);
    updateBusyCursor();
}

void CRudeZudizDlg::onWebSession(const QString& pagePath, const AccountReply<QString>& reply)
{
    setAccountPagesEnabled(true);
    updateBusyCursor();
    if (!reply.ok()) {
        showError(m_texts, u"%s", reply.error);
        return;
    }
    const QString url =
        QString::fromUtf8(BuildSettings::accountPagesBaseUrl) + formatText(pagePath, *reply.result);
    const UrlOpener opener = m_options.urlOpener ? m_options.urlOpener : defaultUrlOpener();
    opener(url);
}

void CRudeZudizDlg::setAccountPagesEnabled(bool enabled)
{
    m_speedDialButton->setEnabled(enabled);
    m_smsButton->setEnabled(enabled);
    m_callReportButton->setEnabled(enabled);
}

// Busy while the customer waits for an answer he asked for; the credit refresh runs unseen.
void CRudeZudizDlg::updateBusyCursor()
{
    if (m_worker.isBusy(AccountPurpose::CallCheck) || m_worker.isBusy(AccountPurpose::WebSession))
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}
