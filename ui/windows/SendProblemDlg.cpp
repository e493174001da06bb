/*
 * Collects a problem description, checks its length and hands it to an account worker, which calls
 * back with the reply. Whether an upload is running is asked of the worker each time, while
 * setSending() only makes the controls match. send() starts the job, onSent() ends it and closes
 * the dialog, and reject() either gives up a running upload or closes. The worker may belong to
 * the caller, so the dialog cancels its own job before it goes away.
 */
#include "ui/windows/SendProblemDlg.h"

#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/VoipLangText.h"
#include "ui/controls/CHyperLink.h"
#include "ui/controls/DialogUnits.h"
#include "ui/controls/Images.h"
#include "ui/windows/ShowError.h"
#include "ui/windows/ShowMessage.h"

#include <BuildSettings.h>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

// A worker passed in is borrowed; without one the dialog creates and owns its own. m_ownWorker has
// to stay declared before m_worker, because members are initialised in declaration order and the
// reference binds to what the pointer holds.
SendProblemDlg::SendProblemDlg(QWidget* parent, VoipConfig& config, const VoipLangText& texts,
                               AccountWorker* worker)
    : QDialog(parent)
    , m_config(config)
    , m_texts(texts)
    , m_ownWorker(worker ? nullptr : std::make_unique<AccountWorker>())
    , m_worker(worker ? *worker : *m_ownWorker)
{
    setObjectName(QStringLiteral("sendProblemDialog"));
    setWindowTitle(texts.getText("IDS_NAHLASIT_PROBLEM"));
    const DialogUnits du(font());
    setFixedSize(du.size(356, 234));

    auto* group = new QGroupBox(texts.getText("IDS_REQ_GRP_TEXT"), this);
    group->setObjectName(QStringLiteral("problemGroup"));
    group->setGeometry(du.rect(7, 7, 342, 197));

    m_faqLink = new CHyperLink(texts.getText("IDS_REQ_FAQLINK"), this);
    m_faqLink->setObjectName(QStringLiteral("faqLink"));
    m_faqLink->setGeometry(du.rect(7, 17, 336, 8));
    m_faqLink->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_faqLink->setUrl(faqUrl());
    m_faqLink->setUnderline();
    m_faqLink->setLinkCursor(handCursor(devicePixelRatioF()));

    auto* intro = new QLabel(texts.getText("IDS_REQ_TEXT1"), this);
    intro->setObjectName(QStringLiteral("introText"));
    intro->setGeometry(du.rect(14, 33, 326, 31));
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_descriptionEdit = new QPlainTextEdit(this);
    m_descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    m_descriptionEdit->setGeometry(du.rect(12, 72, 332, 126));
    // Enter makes a new line; Tab moves on to the buttons.
    m_descriptionEdit->setTabChangesFocus(true);

    m_sendButton = new QPushButton(texts.getText("IDS_BTN_SEND_LOG"), this);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setGeometry(du.rect(97, 210, 82, 14));
    m_sendButton->setDefault(true);
    connect(m_sendButton, &QPushButton::clicked, this, &SendProblemDlg::send);

    auto* cancelButton = new QPushButton(texts.getText("IDS_BTN_CANCEL"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(du.rect(186, 210, 64, 14));
    // QDialog::reject is virtual, so this connection reaches the override below, which treats a
    // running upload differently.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(m_descriptionEdit, m_sendButton);
    setTabOrder(m_sendButton, cancelButton);
    setTabOrder(cancelButton, m_faqLink);
    m_descriptionEdit->setFocus();
}

SendProblemDlg::~SendProblemDlg()
{
    // A borrowed worker can outlive the dialog, and the reply callback given to it captures this.
    m_worker.cancel(AccountPurpose::ProblemReport);
}

void SendProblemDlg::setUrlOpener(const UrlOpener& opener)
{
    m_faqLink->setUrlOpener(opener);
}

QString SendProblemDlg::faqUrl()
{
    return QString::fromUtf8(BuildSettings::manualBaseUrl) + QStringLiteral("/kavrentelefon");
}

bool SendProblemDlg::isSending() const
{
    // No flag is kept here. On a shared worker, a problem report started elsewhere also counts as
    // sending.
    return m_worker.isBusy(AccountPurpose::ProblemReport);
}

void SendProblemDlg::send()
{
    if (isSending())
        return;
    const QString description = m_descriptionEdit->toPlainText();
    // Counts UTF-16 units, blanks included: 19 are turned down and 20 pass. The text stays in the
    // field so that the customer can add to it.
    if (description.size() < minimumLength) {
        showMessageText(m_texts.getText("IDS_CHECK_PROBLEM_LENGTH"), this);
        m_descriptionEdit->setFocus();
        return;
    }
    // The description is captured by value, so the job does not touch the text field. It sends
    // through the config handed to it as its parameter, not through m_config.
    const bool started = m_worker.start(
        AccountPurpose::ProblemReport, m_config, this,
        [description](VoipConfig& config) { config.sendProblemReport(description); },
        [this](const AccountReply<bool>& reply) { onSent(reply); });
    // When the worker does not take the job, the controls stay ready for another try.
    if (started)
        setSending(true);
}

void SendProblemDlg::onSent(const AccountReply<bool>& reply)
{
    // The controls are restored before the message, which is modal and keeps the dialog visible
    // behind it until it is closed.
    setSending(false);
    if (reply.ok())
        showMessageText(m_texts.getText("IDS_LOG_SUCCESS_SEND"), this);
    else
        showError(m_texts, u"%s", reply.error);
    accept();
}

// While sending, the send button says so and rests, the description stays as typed.
void SendProblemDlg::setSending(bool on)
{
    m_sendButton->setEnabled(!on);
    m_sendButton->setText(m_texts.getText(on ? "IDS_REPORT_SENDING" : "IDS_BTN_SEND_LOG"));
    m_descriptionEdit->setReadOnly(on);
    // unsetCursor() drops the dialog's own cursor, so the inherited one shows again.
    if (on)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// Serves both Cancel and Esc. During an upload the first press only cancels it and returns to the
// text; a press with nothing being sent closes the dialog.
void SendProblemDlg::reject()
{
    if (!isSending()) {
        QDialog::reject();
        return;
    }
    m_worker.cancel(AccountPurpose::ProblemReport);
    setSending(false);
    m_descriptionEdit->setFocus();
}
