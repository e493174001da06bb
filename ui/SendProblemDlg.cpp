/*
 * Builds a fixed-size form with a help link, an introduction, a text field and two buttons, and
 * handles its sending. The constructor places everything by hand and wires the buttons; send()
 * checks the length of the text, passes it to the configuration object for upload, reports the
 * outcome and closes the dialog. The configuration and the texts are held by reference, so both
 * must outlive the dialog.
 */
#include "ui/SendProblemDlg.h"

#include "account/VoipConfig.h"
#include "app/Exception.h"
#include "app/VoipLangText.h"
#include "ui/CHyperLink.h"
#include "ui/DialogUnits.h"
#include "ui/Images.h"
#include "ui/ShowError.h"
#include "ui/ShowMessage.h"

#include <BuildSettings.h>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

SendProblemDlg::SendProblemDlg(QWidget* parent, VoipConfig& config, const VoipLangText& texts)
    : QDialog(parent)
    , m_config(config)
    , m_texts(texts)
{
    setObjectName(QStringLiteral("sendProblemDialog"));
    setWindowTitle(texts.getText("IDS_NAHLASIT_PROBLEM"));
    const DialogUnits du(font());
    setFixedSize(du.size(356, 234));

    // The frame is a sibling of the controls inside it, not their parent; created first, it lies
    // beneath them and all positions count from the dialog.
    auto* group = new QGroupBox(texts.getText("IDS_REQ_GRP_TEXT"), this);
    group->setObjectName(QStringLiteral("problemGroup"));
    group->setGeometry(du.rect(7, 7, 342, 197));

    m_faqLink = new CHyperLink(texts.getText("IDS_REQ_FAQLINK"), this);
    m_faqLink->setObjectName(QStringLiteral("faqLink"));
    m_faqLink->setGeometry(du.rect(7, 17, 336, 8));
    m_faqLink->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Refits the link to its text, so it must follow setGeometry() and setAlignment(): the link
    // then shrinks or grows around the centre of the row given above.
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

    auto* sendButton = new QPushButton(texts.getText("IDS_BTN_SEND_LOG"), this);
    sendButton->setObjectName(QStringLiteral("sendButton"));
    sendButton->setGeometry(du.rect(97, 210, 82, 14));
    sendButton->setDefault(true);
    connect(sendButton, &QPushButton::clicked, this, &SendProblemDlg::send);

    auto* cancelButton = new QPushButton(texts.getText("IDS_BTN_CANCEL"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(du.rect(186, 210, 64, 14));
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // By order of creation the link would come first; this chain puts it last, after the text
    // field and both buttons.
    setTabOrder(m_descriptionEdit, sendButton);
    setTabOrder(sendButton, cancelButton);
    setTabOrder(cancelButton, m_faqLink);
    m_descriptionEdit->setFocus();
}

void SendProblemDlg::setUrlOpener(const UrlOpener& opener)
{
    m_faqLink->setUrlOpener(opener);
}

QString SendProblemDlg::faqUrl()
{
    return QString::fromUtf8(BuildSettings::manualBaseUrl) + QStringLiteral("/kavrentelefon");
}

void SendProblemDlg::send()
{
    const QString description = m_descriptionEdit->toPlainText();
    // Counts UTF-16 units, blanks and line breaks included: 19 are refused, 20 pass. A refusal
    // leaves the dialog open with the text kept.
    if (description.size() < minimumLength) {
        showMessageText(m_texts.getText("IDS_CHECK_PROBLEM_LENGTH"), this);
        m_descriptionEdit->setFocus();
        return;
    }
    // The success message appears only if the upload call returned without throwing. An Exception
    // is shown and still leads on to accept(); one of an unrelated type would leave send() before
    // it.
    try {
        m_config.sendProblemReport(description);
        showMessageText(m_texts.getText("IDS_LOG_SUCCESS_SEND"), this);
    } catch (const Exception& e) {
        showError(m_texts, u"%s", e.message());
    }
    accept();
}
